// The contract-type designer: choosing a state opens its rights, and the push of a type's
// forms into its contracts asks first.
(function () {
  'use strict';

  var state = document.querySelector('[data-rights-state]');
  if (state) state.addEventListener('change', function () { state.form.submit(); });

  document.addEventListener('click', function (event) {
    var link = event.target.closest('a[data-confirm]');
    if (link && !window.confirm(link.dataset.confirm)) event.preventDefault();
  });
})();
