// The user list: the subdivision filter indented by level, dialogs whose subdivision labels
// come indented with "&nbsp;", message dialogs that only close, and confirmations of links.
(function () {
  'use strict';

  var nbsp = '\u00a0';

  function repeat(text, times) {
    var out = '';
    for (var i = 0; i < times; i += 1) out += text;
    return out;
  }

  // The filter: three spaces a level below the first.
  document.querySelectorAll('#users-s option[data-level]').forEach(function (o) {
    var level = parseInt(o.getAttribute('data-level'), 10) || 1;
    o.textContent = repeat(nbsp, level > 1 ? 3 * level : 0) + o.textContent;
  });

  // Labels stay text: only their leading run of "&nbsp;" becomes spaces.
  function indent(label) {
    if (typeof label !== 'string') return label;
    var m = /^(?:&nbsp;)+/.exec(label);
    return m ? repeat(nbsp, m[0].length / 6) + label.slice(m[0].length) : label;
  }

  if (window.JForm) {
    var kinds = window.JForm.kinds;
    var select = kinds.select;
    kinds.select = function (el, ctx) {
      var copy = Object.assign({}, el, {
        o: (el.o || []).map(function (o) { return Object.assign({}, o, { n: indent(o.n) }); })
      });
      return select(copy, ctx);
    };
    // A message tells that work was accepted: its button closes the dialog, it posts nothing.
    var message = kinds.message;
    kinds.message = function (el, ctx) {
      var node = message(el, ctx);
      var root = document.querySelector('.app-jform');
      if (root && ctx && ctx.reply && ctx.reply.t === 'Сообщение') {
        var submit = root.querySelector('.modal-footer [type=submit]');
        var cancel = root.querySelector('.modal-footer [data-bs-dismiss]');
        if (submit) submit.hidden = true;
        if (cancel) cancel.textContent = ctx.reply.b || 'Ok';
      }
      return node;
    };
  }

  document.addEventListener('click', function (e) {
    var link = e.target.closest ? e.target.closest('a[data-confirm]') : null;
    if (link && !window.confirm(link.getAttribute('data-confirm'))) e.preventDefault();
  });
})();
