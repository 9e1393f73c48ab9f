// Modal JSON forms. A route answers GET with the form ({"s": true, "t", "b", "e": [...]}),
// and a form-encoded POST with the form again (elements carry "er"), an error
// ({"s": false, "e", "d"}) or a success ({"s": true, "r": address, "close" or ""}).
//
// Any element with data-jform opens the form of its href (or data-jform="/route/") in a
// dialog. On success with an empty address the page reloads, unless data-jform-done holds
// a message to show instead. Page scripts call JForm.open(url, {done, onSuccess}) and may add
// renderers of their own element kinds: JForm.kinds["tags"] = function (el, ctx) {...}.
// "u_c_list" picks a list classifier's item by typing (the classifier's option search);
// "com_member_list" marks a session's present members and its veto and resolving-vote holders;
// "users" is a choice list when the server gives the users as options.
(function () {
  'use strict';

  // Text values arrive HTML-escaped; inputs take them as plain text.
  function unescapeHTML(text) {
    if (typeof text !== 'string') return text;
    return text.replace(/&(amp|lt|gt|#39|#34|quot);/g, function (_, e) {
      return { amp: '&', lt: '<', gt: '>', '#39': "'", '#34': '"', quot: '"' }[e];
    });
  }

  function h(tag, attrs, children) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      var v = attrs[k];
      if (v === undefined || v === null || v === false) return;
      if (k === 'class') node.className = v;
      else if (k === 'text') node.textContent = v;
      else if (k in node && typeof v !== 'string') node[k] = v;
      else node.setAttribute(k, v === true ? '' : v);
    });
    (children || []).forEach(function (c) {
      if (c === null || c === undefined) return;
      node.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    });
    return node;
  }

  var uid = 0;
  function nextId() {
    uid += 1;
    return 'jform-' + uid;
  }

  function asList(v) {
    if (Array.isArray(v)) return v.map(String);
    if (v === null || v === undefined || v === '') return [];
    return [String(v)];
  }

  function textOf(v) {
    if (v === null || v === undefined) return '';
    if (typeof v === 'object') return '';
    return unescapeHTML(String(v));
  }

  // Messages at fields carry jform-field-message: each reply takes the earlier ones away.
  function feedback(el) {
    return el.er ? h('div', { class: 'invalid-feedback d-block jform-field-message', text: el.er }) : null;
  }

  function label(el, forId) {
    if (!el.l) return null;
    return h('label', { class: 'form-label', for: forId }, [el.l, el.r ? h('span', { class: 'text-danger ms-1', text: '*' }) : null]);
  }

  function group(el, control, forId) {
    return h('div', { class: 'mb-3' }, [label(el, forId), control, feedback(el)]);
  }

  function invalid(el, cls) {
    return cls + (el.er ? ' is-invalid' : '');
  }

  function postsList(el) {
    return /\[\]$/.test(el.t);
  }

  // Labels of an element marked {"vd": {"html": true}} come as HTML: entities escaped, an
  // indent of "&nbsp;".
  function optionLabel(text, html) {
    if (!html || typeof text !== 'string') return text;
    return unescapeHTML(text.replace(/&nbsp;/g, '\u00a0'));
  }

  function optionNodes(options, selected, html) {
    return (options || []).map(function (o) {
      var value = String(o.v);
      return h('option', { value: value, selected: selected.indexOf(value) >= 0, text: optionLabel(o.n, html) });
    });
  }

  function selectControl(el, id) {
    var selected = asList(el.v);
    var multiple = el.m || el.t === 'select[]' || el.t === 'multiple_select';
    var children = [];
    if (!multiple && !el.r) children.push(h('option', { value: '', text: '—' }));
    var html = !!(el.vd && el.vd.html);
    children = children.concat(optionNodes(el.o, selected, html));
    (el.og || []).forEach(function (g) {
      children.push(h('optgroup', { label: g.n }, optionNodes(g.o, selected, html)));
    });
    return h('select', {
      class: invalid(el, 'form-select'), id: id, name: postsList(el) ? el.n + '[]' : el.n,
      multiple: multiple, disabled: el.d, required: el.r, size: multiple ? Math.min(8, Math.max(3, (el.o || []).length)) : null
    }, children);
  }

  function textControl(el, id, type, extra) {
    var attrs = { class: invalid(el, 'form-control'), id: id, type: type, name: el.n, value: textOf(el.v),
      disabled: el.d, required: el.r };
    Object.keys(extra || {}).forEach(function (k) { attrs[k] = extra[k]; });
    return h('input', attrs);
  }

  // Check boxes post a list (name[]); a radio group has one value and posts under its name.
  function choices(el, type) {
    var selected = asList(el.v);
    var name = type === 'radio' ? el.n : el.n + '[]';
    var boxes = (el.o || []).map(function (o) {
      var id = nextId();
      var value = String(o.v);
      return h('div', { class: 'form-check' }, [
        h('input', { class: invalid(el, 'form-check-input'), type: type, id: id, name: name, value: value,
          checked: selected.indexOf(value) >= 0, disabled: el.d }),
        h('label', { class: 'form-check-label', for: id, text: o.n })
      ]);
    });
    return h('fieldset', { class: 'mb-3' }, [el.l ? h('legend', { class: 'form-label fs-6', text: el.l }) : null]
      .concat(boxes).concat([feedback(el)]));
  }

  // A time as the server reads it back, "dd.mm.yyyy hh:mm" in UTC: bound times arrive in RFC 3339,
  // the zero time (year 1 or the epoch) as no value.
  function dateTimeText(v) {
    var text = textOf(v);
    var m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(text);
    if (!m) return text;
    if (m[1] === '0001' || /^1970-01-01T00:00:00(\.0+)?Z$/.test(text)) return '';
    return m[3] + '.' + m[2] + '.' + m[1] + ' ' + m[4] + ':' + m[5];
  }

  // Words of a space-separated input that the server names in "vd.known" ([{v, n}]): each a
  // labelled box that adds or removes its word, so nobody has to know the words by heart. The
  // boxes post nothing; the input holds the words.
  function withKnownWords(el, node, input) {
    var known = el.vd && Array.isArray(el.vd.known) ? el.vd.known : null;
    if (!known || !known.length) return node;
    function words() { return input.value.split(/\s+/).filter(Boolean); }
    var boxes = known.map(function (k) {
      var id = nextId();
      var word = String(k.v);
      var box = h('input', { class: 'form-check-input', type: 'checkbox', id: id, value: word,
        checked: words().indexOf(word) >= 0, disabled: el.d });
      box.addEventListener('change', function () {
        var list = words().filter(function (w) { return w !== word; });
        if (box.checked) list.push(word);
        input.value = list.join(' ');
      });
      return h('div', { class: 'form-check' }, [box,
        h('label', { class: 'form-check-label', for: id }, [String(k.n) + ' ', h('code', { class: 'small', text: word })])]);
    });
    input.addEventListener('input', function () {
      var list = words();
      boxes.forEach(function (b) { var c = b.querySelector('input'); c.checked = list.indexOf(c.value) >= 0; });
    });
    node.insertBefore(h('fieldset', { class: 'mt-2', 'data-test': 'known-words' },
      [h('legend', { class: 'form-text fs-6 mb-1', text: 'Где применяется поле (можно вписать и другие настройки через пробел):' })]
        .concat(boxes)), input.nextSibling);
    return node;
  }

  function wordsControl(el) {
    var id = nextId();
    var input = textControl(el, id, 'text', { placeholder: 'Через пробел' });
    return withKnownWords(el, group(el, input, id), input);
  }

  // Renderers by element kind; each answers a node for the form body.
  var kinds = {
    text: function (el) {
      if (el.vd && el.vd.known) return wordsControl(el);
      var id = nextId();
      return group(el, textControl(el, id, 'text'), id);
    },
    tags: wordsControl,
    hidden: function (el) { return h('input', { type: 'hidden', name: el.n, value: textOf(el.v) }); },
    textarea: function (el) {
      var id = nextId();
      return group(el, h('textarea', { class: invalid(el, 'form-control'), id: id, name: el.n, rows: 4,
        disabled: el.d, required: el.r, text: textOf(el.v) }), id);
    },
    datepicker: function (el) {
      var id = nextId();
      return group(el, textControl(el, id, 'text', { placeholder: 'дд.мм.гггг', inputmode: 'numeric',
        pattern: '\\d{2}\\.\\d{2}\\.\\d{4}' }), id);
    },
    datetimepicker: function (el) {
      var id = nextId();
      var shown = Object.assign({}, el, { v: dateTimeText(el.v) });
      return group(el, textControl(shown, id, 'text', { placeholder: 'дд.мм.гггг чч:мм',
        pattern: '\\d{2}\\.\\d{2}\\.\\d{4} \\d{2}:\\d{2}' }), id);
    },
    select: function (el) { var id = nextId(); return group(el, selectControl(el, id), id); },
    checkbox: function (el) {
      var id = nextId();
      var on = el.v === true || el.v === 1 || el.v === '1' || el.v === 'true';
      return h('div', { class: 'form-check mb-3' }, [
        h('input', { class: invalid(el, 'form-check-input'), type: 'checkbox', id: id, name: el.n, value: '1',
          checked: on, disabled: el.d }),
        h('label', { class: 'form-check-label', for: id, text: el.l }),
        feedback(el)
      ]);
    },
    'checkbox[]': function (el) { return choices(el, 'checkbox'); },
    'radio[]': function (el) { return choices(el, 'radio'); },
    title: function (el) { return h('h6', { class: 'mt-2 mb-3 text-body-secondary text-uppercase small', text: el.l || textOf(el.v) }); },
    message: function (el) {
      return h('div', { class: 'alert alert-info small' }, [el.l ? h('strong', { text: el.l + ' ' }) : null, textOf(el.v)]);
    },
    cpassword: function (el) {
      var parts = [['o', 'Старый пароль', 'current-password'], ['n', 'Новый пароль', 'new-password'],
        ['c', 'Повторите новый пароль', 'new-password']];
      var nodes = parts.map(function (p, i) {
        var id = nextId();
        return h('div', { class: 'mb-3' }, [
          h('label', { class: 'form-label', for: id, text: p[1] }),
          h('input', { class: 'form-control', type: 'password', id: id, name: el.n + p[0],
            autocomplete: p[2], required: true, autofocus: i === 0 })
        ]);
      });
      // One message for the three inputs, above them, where the eye starts.
      var message = el.er ? h('div', { class: 'alert alert-danger py-2 jform-field-message', role: 'alert', text: el.er }) : null;
      return h('div', { 'data-kind': 'cpassword' }, [message, el.l ? h('p', { class: 'form-label', text: el.l }) : null].concat(nodes));
    }
  };
  // A unit's three addresses. Each block posts under name[kind][...]; a block whose switch
  // ("asJuridical", "asPhysical") is on posts only its kind, and the server copies the
  // address before it.
  var addressBlocks = [
    ['juridical_address', 'Юридический адрес', null, ''],
    ['physical_address', 'Фактический адрес', 'asJuridical', 'Совпадает с юридическим'],
    ['postal_address', 'Почтовый адрес', 'asPhysical', 'Совпадает с фактическим']
  ];
  var addressFields = [['city', 't', 'Город'], ['street', 'y', 'Улица'], ['house', 'u', 'Дом'],
    ['postal_code', 'i', 'Индекс'], ['okato', 'o', 'ОКАТО']];

  kinds.addresses = function (el, ctx) {
    var stored = {};
    (Array.isArray(el.v) ? el.v : []).forEach(function (a) { if (a && a.e) stored[a.e] = a; });
    var countries = (ctx.reply && ctx.reply.d && ctx.reply.d.countries) || [];
    var blocks = addressBlocks.map(function (b) {
      var kind = b[0];
      var a = stored[kind] || {};
      var prefix = el.n + '[' + kind + ']';
      var countryId = nextId();
      var country = h('select', { class: 'form-select', id: countryId, name: prefix + '[country_id]' },
        [h('option', { value: '', text: '—' })].concat(countries.map(function (c) {
          return h('option', { value: String(c.ID), selected: String(c.ID) === String(a.r), text: c.Name });
        })));
      var inputs = [h('div', { class: 'col-md-6' }, [h('label', { class: 'form-label', for: countryId, text: 'Страна' }), country])]
        .concat(addressFields.map(function (f) {
          var id = nextId();
          return h('div', { class: 'col-md-6' }, [h('label', { class: 'form-label', for: id, text: f[2] }),
            h('input', { class: 'form-control', type: 'text', id: id, name: prefix + '[' + f[0] + ']', value: textOf(a[f[1]]) })]);
        }));
      var fields = h('div', { class: 'row g-2' }, inputs);
      var toggle = null;
      if (b[2]) {
        var switchId = nextId();
        var box = h('input', { class: 'form-check-input', type: 'checkbox', role: 'switch', id: switchId, name: b[2], value: '1' });
        box.addEventListener('change', function () {
          fields.querySelectorAll('input, select').forEach(function (node) { node.disabled = box.checked; });
          fields.hidden = box.checked;
        });
        toggle = h('div', { class: 'form-check form-switch mb-2' }, [box, h('label', { class: 'form-check-label', for: switchId, text: b[3] })]);
      }
      return h('fieldset', { class: 'mb-3', 'data-address': kind }, [
        h('legend', { class: 'fs-6 fw-semibold', text: b[1] }),
        h('input', { type: 'hidden', name: prefix + '[type]', value: kind }),
        a.err ? h('div', { class: 'alert alert-danger py-1 small jform-field-message', text: a.err }) : null,
        toggle, fields
      ]);
    });
    return h('div', { 'data-kind': 'addresses' }, [feedback(el)].concat(blocks));
  };

  // A unit's phones as an editable list; each row posts its id under name[][id] and its
  // fields under name[id][...]. A row's delete link removes the phone at once.
  var phoneFields = [['title', 't', 'Название'], ['description', 'd', 'Описание'], ['code', 'c', 'Код'],
    ['number', 'n', 'Номер'], ['extension_number', 'e', 'Добавочный']];

  kinds.phones = function (el) {
    var list = Array.isArray(el.v) ? el.v : [];
    var rows = list.map(function (p) {
      var prefix = el.n + '[' + p.i + ']';
      var status = h('div', { class: 'small' });
      var remove = h('a', { class: 'btn btn-sm btn-outline-danger', href: '/configurator/subdivisions/phone/delete/' + p.i + '/' + p.s + '/',
        text: 'Удалить', 'data-test': 'delete-phone' });
      var row = h('div', { class: 'border rounded p-2 mb-2', 'data-phone': p.i }, [
        h('input', { type: 'hidden', name: el.n + '[][id]', value: p.i }),
        p.err ? h('div', { class: 'alert alert-danger py-1 small jform-field-message', text: textOf(p.err) }) : null,
        h('div', { class: 'row g-2 align-items-end' }, phoneFields.map(function (f) {
          var id = nextId();
          return h('div', { class: f[0] === 'title' || f[0] === 'description' ? 'col-md-6' : 'col-md-4' }, [
            h('label', { class: 'form-label small', for: id, text: f[2] }),
            h('input', { class: 'form-control form-control-sm', type: 'text', id: id, name: prefix + '[' + f[0] + ']', value: textOf(p[f[1]]) })]);
        }).concat([h('div', { class: 'col-md-4 text-end' }, [remove])])),
        status
      ]);
      remove.addEventListener('click', function (e) {
        e.preventDefault();
        if (!window.confirm('Удалить телефон?')) return;
        request(remove.getAttribute('href')).then(function (reply) {
          if (reply && reply.s) row.remove();
          else status.replaceChildren(h('span', { class: 'text-danger', text: (reply && reply.e) || 'Ошибка' }));
        }, function (err) {
          status.replaceChildren(h('span', { class: 'text-danger', text: 'Не удалось удалить: ' + err.message }));
        });
      });
      return row;
    });
    if (!rows.length) rows.push(h('p', { class: 'text-body-secondary', text: 'Телефонов нет.' }));
    return h('div', { 'data-kind': 'phones' }, [feedback(el)].concat(rows));
  };

  // A list classifier's item, found by typing: each pause asks the classifier's option search
  // ("lc" holds its scrambled classifier and version) for the items matching "q", with the
  // chosen row in "v" so that it stays offered. Stored values may come as "[3,7]".
  function chosenRows(v) {
    var out = [];
    asList(v).forEach(function (text) {
      text.replace(/[\[\]\s]/g, '').split(',').forEach(function (part) { if (part) out.push(part); });
    });
    return out;
  }

  kinds.u_c_list = function (el) {
    var id = nextId();
    var ctx = el.lc || {};
    var chosen = chosenRows(el.v);
    var search = h('input', { class: 'form-control form-control-sm mb-1', type: 'search', placeholder: 'Начните вводить',
      'aria-label': 'Поиск: ' + (el.l || ''), autocomplete: 'off', disabled: el.d, 'data-test': 'u-c-list-search' });
    var select = h('select', { class: invalid(el, 'form-select'), id: id, name: el.n, disabled: el.d, required: el.r },
      [h('option', { value: '', text: '—' })].concat(chosen.map(function (v) {
        return h('option', { value: v, selected: true, text: v });
      })));
    var status = h('div', { class: 'form-text', 'aria-live': 'polite' });
    var base = '/classifiers/options/' + encodeURIComponent(ctx.reference || '') + '/' +
      encodeURIComponent(ctx.version_id || '') + '/';
    var asked = 0;

    function load(q) {
      var mine = ++asked;
      var current = select.value;
      var url = base + '?q=' + encodeURIComponent(q) + '&v=' + encodeURIComponent(current || chosen[0] || '');
      status.textContent = 'Поиск…';
      return request(url).then(function (reply) {
        if (mine !== asked) return;
        if (reply && !Array.isArray(reply) && reply.error) {
          status.textContent = 'Не удалось найти: ' + reply.error;
          return;
        }
        var list = Array.isArray(reply) ? reply : [];
        var keep = current;
        if (q && list.length && !list.some(function (o) { return String(o.value) === keep; })) keep = String(list[0].value);
        select.replaceChildren(h('option', { value: '', text: '—' }));
        list.forEach(function (o) {
          var value = String(o.value);
          select.appendChild(h('option', { value: value, selected: value === keep, text: o.label }));
        });
        status.textContent = q && !list.length ? 'Ничего не найдено' : '';
      }, function (err) {
        if (mine === asked) status.textContent = 'Не удалось найти: ' + err.message;
      });
    }

    var timer = null;
    search.addEventListener('input', function () {
      clearTimeout(timer);
      timer = setTimeout(function () { load(search.value.trim()); }, 250);
    });
    // Enter searches at once instead of sending the form.
    search.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      clearTimeout(timer);
      load(search.value.trim());
    });
    load('');
    return h('div', { class: 'mb-3', 'data-kind': 'u_c_list' }, [label(el, id), search, select, status, feedback(el)]);
  };

  // The members of a session's commission ("vd"): presence posted as "session_members[]", the one
  // member who may use a veto as "veto" and the one with the resolving vote as "resolving", each by
  // the member's own id. Only members whose standing flags allow it are offered the marks.
  kinds.com_member_list = function (el) {
    var members = Array.isArray(el.vd) ? el.vd : [];
    if (!members.length) return h('p', { class: 'text-body-secondary', text: 'В комиссии нет членов.' });
    function nameOf(m) {
      var u = m.User || {};
      var full = [u.p, u.o, u.a].filter(Boolean).join(' ');
      return full || u.y || ('Член комиссии ' + m.ID);
    }
    function cell(input) { return h('td', { class: 'text-center' }, [input]); }
    function radio(name, m, on, allowed, label) {
      if (!allowed) return cell(null);
      return cell(h('input', { class: 'form-check-input', type: 'radio', name: name, value: String(m.ID), checked: !!on,
        'aria-label': label + ': ' + nameOf(m) }));
    }
    var rows = members.map(function (m) {
      return h('tr', { 'data-member': String(m.ID) }, [
        h('td', {}, [nameOf(m), m.Role ? h('div', { class: 'small text-body-secondary', text: m.Role }) : null]),
        h('td', { class: 'text-center', text: String(m.Votes) }),
        cell(h('input', { class: 'form-check-input', type: 'checkbox', name: 'session_members[]', value: String(m.ID),
          checked: !!m.ActiveInSession, 'aria-label': 'Присутствует: ' + nameOf(m) })),
        radio('veto', m, m.CanUseVeto, m.Veto, 'Право вето'),
        radio('resolving', m, m.HasResolvingVote, m.ResolvingVote, 'Решающий голос')
      ]);
    });
    var table = h('table', { class: 'table table-sm align-middle mb-0' }, [
      h('thead', {}, [h('tr', {}, ['Член комиссии', 'Голосов', 'Присутствует', 'Вето', 'Решающий голос'].map(function (t) {
        return h('th', { text: t });
      }))]),
      h('tbody', {}, rows)
    ]);
    return h('div', { class: 'table-responsive mb-3', 'data-kind': 'com_member_list' }, [label(el, null), table, feedback(el)]);
  };

  kinds['select[]'] = kinds.select;
  kinds.multiple_select = kinds.select;
  kinds.optgroup = kinds.select;
  // Pickers that pages may replace with their own loaders; a plain choice list until then.
  ['users', 'subdivisions', 'counteragents'].forEach(function (k) {
    kinds[k] = function (el) { return (el.o || el.og) ? kinds.select(el) : kinds.text(el); };
  });

  function unknownKind(el) {
    return h('div', { class: 'alert alert-warning small' }, ['Поле «' + (el.l || el.n) + '» здесь не редактируется.']);
  }

  // One dialog for the whole page, made on first use.
  var dialog = null;
  function ensureDialog() {
    if (dialog) return dialog;
    var title = h('h5', { class: 'modal-title', id: 'jform-title' });
    var body = h('div', { class: 'modal-body' });
    var submit = h('button', { class: 'btn btn-primary', type: 'submit' });
    var cancel = h('button', { class: 'btn btn-outline-secondary', type: 'button', 'data-bs-dismiss': 'modal', text: 'Отмена' });
    var form = h('form', { class: 'modal-content', novalidate: true, autocomplete: 'off' }, [
      h('div', { class: 'modal-header' }, [title, h('button', { class: 'btn-close', type: 'button', 'data-bs-dismiss': 'modal', 'aria-label': 'Закрыть' })]),
      body,
      h('div', { class: 'modal-footer' }, [cancel, submit])
    ]);
    var frame = h('div', { class: 'modal-dialog modal-dialog-centered modal-dialog-scrollable' }, [form]);
    var root = h('div', { class: 'modal fade app-jform', tabindex: '-1', 'aria-labelledby': 'jform-title', 'aria-hidden': 'true' }, [frame]);
    document.body.appendChild(root);
    var modal = window.bootstrap ? new window.bootstrap.Modal(root) : null;
    // Bootstrap focuses the dialog itself when the fade ends, by which time typing may have begun
    // in a field: the focus goes back to that field, else to the first one.
    var lastField = null;
    root.addEventListener('focusin', function (e) {
      if (e.target.closest && e.target.closest('.modal-body')) lastField = e.target;
    });
    root.addEventListener('shown.bs.modal', function () {
      var first = lastField && root.contains(lastField) ? lastField
        : root.querySelector('[autofocus], .modal-body input:not([type=hidden]), .modal-body select, .modal-body textarea');
      if (first) first.focus();
    });
    dialog = { root: root, frame: frame, form: form, title: title, body: body, submit: submit, cancel: cancel, modal: modal, state: null };
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      if (dialog.state && !dialog.submit.disabled) post(dialog.state);
    });
    return dialog;
  }

  function busy(on) {
    dialog.submit.disabled = on;
    dialog.submit.classList.toggle('app-busy', on);
  }

  function showAlert(kind, text, debug) {
    var old = dialog.body.querySelector('.jform-alert');
    if (old) old.remove();
    var box = h('div', { class: 'alert alert-' + kind + ' jform-alert', role: 'alert', 'data-test': 'jform-' + kind }, [text]);
    if (debug) box.appendChild(h('div', { class: 'small text-body-secondary mt-1 text-break', text: debug }));
    dialog.body.insertBefore(box, dialog.body.firstChild);
    return box;
  }

  // What a reply said about the fields before stands no more once the next reply arrives.
  function clearFieldMessages() {
    dialog.body.querySelectorAll('.jform-field-message').forEach(function (node) { node.remove(); });
    dialog.body.querySelectorAll('.is-invalid').forEach(function (node) { node.classList.remove('is-invalid'); });
  }

  // Escape and Tab act on the dialog only while the focus is inside it; a reply that replaced or
  // disabled the focused element leaves it on the page, so it comes back to the dialog.
  function keepFocus() {
    if (dialog.root.contains(document.activeElement)) return;
    var target = dialog.body.querySelector('.is-invalid') || (dialog.submit.hidden ? dialog.cancel : dialog.submit);
    target.focus();
  }

  function show() {
    if (dialog.modal) dialog.modal.show();
    else dialog.root.style.display = 'block';
  }

  function hide() {
    if (dialog.modal) dialog.modal.hide();
    else dialog.root.style.display = 'none';
  }

  function renderForm(state, reply) {
    dialog.title.textContent = reply.t || '';
    dialog.submit.textContent = reply.b || 'Сохранить';
    dialog.submit.hidden = false;
    dialog.cancel.textContent = 'Отмена';
    dialog.frame.classList.toggle('modal-lg', reply.sz === 'large');
    dialog.body.replaceChildren();
    (reply.e || []).forEach(function (el) {
      var render = kinds[el.t] || unknownKind;
      dialog.body.appendChild(render(el, { reply: reply, state: state }));
    });
    state.reply = reply;
    var wrong = dialog.body.querySelector('.is-invalid');
    if (wrong) wrong.focus();
  }

  function notSignedIn() {
    var back = encodeURIComponent(location.pathname + location.search);
    var box = showAlert('warning', 'Сеанс завершён. ');
    box.appendChild(h('a', { href: '/login/?url=' + back, class: 'alert-link', text: 'Войдите снова' }));
  }

  // What a page's own reply reader may do with the dialog.
  function controls(state) {
    return {
      form: function (form) { renderForm(state, form); },
      alert: function (kind, text) { return showAlert(kind, text); },
      finish: function (node) {
        dialog.body.replaceChildren(node);
        dialog.submit.hidden = true;
        dialog.cancel.textContent = 'Закрыть';
      }
    };
  }

  function handle(state, reply) {
    clearFieldMessages();
    if (state.onReply && reply && typeof reply === 'object' && state.onReply(reply, controls(state)) === false) return;
    if (!reply || typeof reply !== 'object') {
      showAlert('danger', 'Сервер ответил непонятно. Повторите попытку позже.');
      return;
    }
    if (reply.s === false) {
      if (reply.e === 'NOT_AUTHORISED') return notSignedIn();
      if (reply.e === 'FORBIDDEN') return showAlert('danger', 'Недостаточно прав для этого действия.');
      return showAlert('danger', reply.e || 'Ошибка', reply.d);
    }
    if (Array.isArray(reply.e)) return renderForm(state, reply);
    // Success.
    if (state.onSuccess && state.onSuccess(reply) === false) return;
    if (reply.r === 'close') {
      // The dialog is done; the page shows the saved data again.
      hide();
      location.reload();
    } else if (reply.r) {
      location.assign(reply.r);
    } else if (state.done) {
      dialog.body.replaceChildren();
      showAlert('success', state.done);
      dialog.submit.hidden = true;
      dialog.cancel.textContent = 'Закрыть';
    } else {
      location.reload();
    }
  }

  // The message of a failed answer as the server wrote it: the error of a JSON reply, the
  // details (else the heading) of an error page, a short plain text; the status line when the
  // answer says nothing. Error pages are only read, never shown: the parsed copy is inert.
  function failure(r) {
    var status = r.status + (r.statusText ? ' ' + r.statusText : '');
    return r.text().then(function (body) {
      var text = '';
      var type = r.headers.get('Content-Type') || '';
      if (/json/.test(type)) {
        try {
          var reply = JSON.parse(body);
          if (reply && typeof reply === 'object') {
            text = reply.e ? String(reply.e) + (reply.d ? ': ' + reply.d : '') : String(reply.error || '');
          }
        } catch (e) { text = ''; }
      } else if (/html/.test(type)) {
        var doc = new DOMParser().parseFromString(body, 'text/html');
        var details = doc.querySelector('.app-error-details') || doc.querySelector('h1');
        text = details ? details.textContent.trim() : '';
      } else {
        text = body.trim().slice(0, 300);
      }
      var error = new Error(text || status);
      error.status = r.status;
      return error;
    }, function () {
      return new Error(status);
    });
  }

  function request(url, init) {
    init = init || {};
    init.credentials = 'same-origin';
    init.headers = Object.assign({ Accept: 'application/json', 'X-Requested-With': 'XMLHttpRequest' }, init.headers || {});
    return fetch(url, init).then(function (r) {
      if (!r.ok) return failure(r).then(function (e) { throw e; });
      return r.json();
    });
  }

  function post(state) {
    var body = new URLSearchParams();
    new FormData(dialog.form).forEach(function (value, name) {
      if (typeof value === 'string') body.append(name, value);
    });
    busy(true);
    return request(state.url, {
      method: 'POST', body: body.toString(),
      headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8' }
    }).then(function (reply) { handle(state, reply); }, function (e) {
      if (e.status) showAlert('danger', e.message);
      else showAlert('danger', 'Не удалось отправить форму. Проверьте связь и повторите.', e.message);
    }).finally(function () {
      busy(false);
      if (dialog.state === state) keepFocus();
    });
  }

  function open(url, options) {
    options = options || {};
    ensureDialog();
    var state = { url: url, done: options.done || '', onSuccess: options.onSuccess || null, reply: null };
    dialog.state = state;
    dialog.title.textContent = 'Загрузка…';
    dialog.submit.hidden = true;
    dialog.cancel.textContent = 'Отмена';
    dialog.body.replaceChildren(h('div', { class: 'text-center py-4' }, [h('div', { class: 'spinner-border text-secondary', role: 'status' })]));
    show();
    return request(url).then(function (reply) {
      if (dialog.state !== state) return;
      if (reply && reply.s && Array.isArray(reply.e)) return renderForm(state, reply);
      dialog.body.replaceChildren();
      dialog.title.textContent = 'Ошибка';
      handle(state, reply);
    }, function (e) {
      if (dialog.state !== state) return;
      dialog.body.replaceChildren();
      dialog.title.textContent = 'Ошибка';
      // The server's own words when it answered; the transport's failure when it did not.
      if (e.status) showAlert('danger', e.message);
      else showAlert('danger', 'Не удалось загрузить форму.', e.message);
    });
  }

  // A form the page already holds, posted to url. options.onReply(reply, controls) reads replies
  // that are not in the dialog's own terms and answers false for those it has dealt with.
  function present(url, form, options) {
    options = options || {};
    ensureDialog();
    var state = { url: url, done: '', onSuccess: null, onReply: options.onReply || null, reply: null };
    dialog.state = state;
    clearFieldMessages();
    renderForm(state, form);
    show();
  }

  document.addEventListener('click', function (e) {
    var trigger = e.target.closest ? e.target.closest('[data-jform]') : null;
    if (!trigger || e.defaultPrevented || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey) return;
    var url = trigger.getAttribute('data-jform') || trigger.getAttribute('href');
    if (!url) return;
    e.preventDefault();
    open(url, { done: trigger.getAttribute('data-jform-done') || '' });
  });

  window.JForm = { open: open, present: present, close: hide, kinds: kinds, unescapeHTML: unescapeHTML, failure: failure };
})();
