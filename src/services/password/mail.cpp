/*
 * Builds the reset mail as a plain record; queueing it is left to the caller,
 * Server::ResetPassword.
 */
#include "services/password/mail.h"

namespace services::password {

// Trimming moves only the local view, not the caller's string: base "host//" and token "abc" give
// "host/password/confirm/abc/".
std::string ConfirmLink(std::string_view public_url, std::string_view token) {
  while (public_url.ends_with('/')) public_url.remove_suffix(1);
  return std::string(public_url) + "/password/confirm/" + std::string(token) + "/";
}

MailMessage ResetMail(const ResetLetter& letter, std::string_view public_url) {
  // IsHTML and Embeded keep their defaults, as the body is plain text without images.
  MailMessage m;
  m.To = {letter.email};
  m.Subject = "Восстановление пароля";
  m.Type = std::string(kMailType);
  std::string greeting = letter.name.empty() ? "Здравствуйте!" : "Здравствуйте, " + letter.name + "!";
  m.Body = greeting + "\n\nДля учётной записи «" + letter.login +
           "» запрошена смена пароля. Чтобы задать новый пароль, откройте ссылку:\n" +
           ConfirmLink(public_url, letter.token) + "\n\nСсылка действует до " + letter.expires_at +
           " (UTC) и только один раз. Если вы не ждали этого письма, сообщите администратору.\n";
  return m;
}

}  // namespace services::password
