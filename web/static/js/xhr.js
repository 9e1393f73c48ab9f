// Calls of page scripts to "/xhr/". Xhr.call('calendar.ToggleHoliday', {d: '09.03.2018'})
// posts the form value "d" = {"m": ..., "p": ...} and resolves with the method's result.
// It rejects with an Error when the call fails at either level: the envelope's "Error", a
// member "Error" of the result (services report their own failures there), a refusal of
// the guard ({"s": false, "e": ...}) or an answer that is not 200 JSON.
(function () {
  'use strict';

  function failure(text, reply) {
    var e = new Error(text);
    e.reply = reply;
    return e;
  }

  function call(method, params) {
    var body = new URLSearchParams();
    body.set('d', JSON.stringify({ m: method, p: params === undefined ? {} : params }));
    return fetch('/xhr/', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8', Accept: 'application/json' },
      body: body,
    }).then(function (response) {
      if (!response.ok) throw failure('/xhr/: ' + response.status + ' ' + response.statusText, null);
      return response.json();
    }).then(function (reply) {
      if (reply === null || typeof reply !== 'object') throw failure('/xhr/: unexpected answer', reply);
      if (reply.s === false) throw failure(String(reply.e || 'refused'), reply);
      if (reply.Error) throw failure(String(reply.Error), reply);
      var result = reply.Result;
      if (result !== null && typeof result === 'object' && !Array.isArray(result) && result.Error)
        throw failure(String(result.Error), reply);
      return result;
    });
  }

  window.Xhr = { call: call };
})();
