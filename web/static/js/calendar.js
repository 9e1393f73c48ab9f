// The year calendar: choosing a year opens it; a click on a day turns it into a holiday or
// back into a working day through the calendar service's browser method.
(function () {
  'use strict';

  var year = document.querySelector('[data-calendar-year]');
  if (year) year.addEventListener('change', function () { year.form.submit(); });

  document.addEventListener('click', function (event) {
    var cell = event.target.closest('td[data-day]');
    if (!cell || cell.dataset.busy) return;
    cell.dataset.busy = '1';
    Xhr.call('calendar.ToggleHoliday', { d: cell.dataset.day }).then(function () {
      cell.classList.toggle('table-danger');
    }).catch(function (e) {
      window.alert(e.message);
    }).then(function () {
      delete cell.dataset.busy;
    });
  });
})();
