// The front-end form record of a configurable form: what page scripts draw in
// their modal forms (the list-classifier item pages use it).
#pragma once

#include <string>
#include <utility>

#include "lib/crypto/url/url.h"
#include "lib/jvezede/jvezede.h"
#include "lib/procedure/meta/form/form.h"

namespace lib::procedure::meta::form {

// A form with the text of its button; it answers every form operation.
class JForm : public form::Form {
 public:
  JForm(form::Form form, std::string button_text, lib::crypto::url::Scrambler ids)
      : form::Form(std::move(form)), ButtonText(std::move(button_text)), ids_(std::move(ids)) {}

  std::string ButtonText;

  // The record with the elements sorted by order (in place). Hidden, INN and
  // other kinds without a front-end input are left out; multiple selects,
  // multiple checkboxes and user-classifier lists send every value.
  lib::jvezede::Form Form();

 private:
  lib::crypto::url::Scrambler ids_;  // scrambles the classifier ids pages send back
};

// A new form (as New makes it) with the button text beside it.
JForm NewJSON(std::string title, std::string salt, std::string button_text, lib::crypto::url::Scrambler ids,
              LoaderHooks hooks = nullptr);

}  // namespace lib::procedure::meta::form
