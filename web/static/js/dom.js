// Builds elements for page scripts without mark-up strings: Dom.h('td', {class: 'x', text: v}, [child]).
// Values go in as text or attributes, so a name holding "<" never becomes mark-up; Dom.page takes
// the nodes of a page the server drew.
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

  // The nodes of a page the server drew, for showing inside this one (a dialog's form). The text is
  // parsed as an inert document, never assigned as mark-up, and what could run is left out: scripts
  // and embedded frames, "on…" handlers and "javascript:" addresses.
  var runnable = 'script, iframe, object, embed, base, meta, title, link';
  function page(text) {
    var doc = new DOMParser().parseFromString(text, 'text/html');
    doc.querySelectorAll(runnable).forEach(function (n) { n.remove(); });
    doc.querySelectorAll('*').forEach(function (n) {
      Array.prototype.slice.call(n.attributes).forEach(function (a) {
        var name = a.name.toLowerCase();
        var address = /^(href|src|action|formaction|xlink:href)$/.test(name);
        if (name.indexOf('on') === 0 || (address && /^\s*javascript:/i.test(a.value))) n.removeAttribute(a.name);
      });
    });
    var out = document.createDocumentFragment();
    // A fragment's leading <style> lands in the parsed head: it is kept with the body's nodes.
    [doc.head, doc.body].forEach(function (part) {
      Array.prototype.slice.call(part.childNodes).forEach(function (n) { out.appendChild(document.adoptNode(n)); });
    });
    return out;
  }

  window.Dom = { h: h, page: page };
})();
