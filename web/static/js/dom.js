// Builds elements for page scripts without mark-up strings: Dom.h('td', {class: 'x', text: v}, [child]).
// Values go in as text or attributes, so a name holding "<" never becomes mark-up.
(function () {
  'use strict';

  function h(tag, attrs, children) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      var v = attrs[k];
      if (v === undefined || v === null || v === false) return;
      if (k === 'class') node.className = v;
      else if (k === 'text') node.textContent = v;
      else node.setAttribute(k, v === true ? '' : v);
    });
    (children || []).forEach(function (c) {
      if (c === null || c === undefined) return;
      node.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    });
    return node;
  }

  window.Dom = { h: h };
})();
