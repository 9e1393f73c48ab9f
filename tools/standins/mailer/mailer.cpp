/*
 * Takes mail envelopes from a queue and sends them over SMTP with libcurl. Drain runs the whole
 * path: it takes an envelope, has Decode read the message from it, and passes that to Deliver,
 * which repeats Send; Send has Compose write the headers and body and then uploads the text.
 * SmtpFromYaml supplies the settings the other steps rely on. The error code steers the repeats:
 * kInvalid means the message itself cannot be written and ends them, while other errors lead to
 * another try.
 */
#include "tools/standins/mailer/mailer.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/record/json_decode.h"

namespace standins::mailer {

namespace {

std::string Base64(std::string_view bytes) {
  // The extra byte is for the closing NUL that EVP_EncodeBlock writes but does not count; the
  // resize cuts it off. Four bytes of input reserve 4 * ((4 + 2) / 3) + 1 = 9 and leave 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// Bytes of multi-byte UTF-8 characters fail whether char is signed (negative) or unsigned (0x80
// and up). Control characters fail too, which EncodeHeader relies on for line breaks.
bool PrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// An address of the envelope: one line, no brackets, an "@" with something on both sides.
base::Result<> CheckAddress(std::string_view a) {
  // Addresses are written as they are into header lines and between angle brackets, so characters
  // that would end a line, a bracket or a list entry are refused.
  const auto at = a.find('@');
  if (a.empty() || a.size() > 254 || at == 0 || at == std::string_view::npos || at + 1 == a.size() ||
      a.find_first_of("\r\n<>\",; \t") != std::string_view::npos || !PrintableAscii(a))
    return base::Fail(base::Code::kInvalid, "mailer: not a mail address: " + std::string(a.substr(0, 80)));
  return {};
}

std::string DateHeader() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The time is UTC, which is why the offset in the format below can be fixed text.
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

// Random numbers make the left part and the sender's domain the right, with localhost standing in
// when there is no "@".
std::string MessageId(std::string_view from) {
  std::random_device rd;
  const auto at = from.find('@');
  return "<" + std::to_string(rd()) + "." + std::to_string(rd()) + "@" +
         std::string(at == std::string_view::npos ? std::string_view("localhost") : from.substr(at + 1)) + ">";
}

// The text is only borrowed, so the string behind it must outlive the transfer; at counts the
// bytes already handed out.
struct Upload {
  std::string_view text;
  std::size_t at = 0;
};

// The read callback for libcurl, where returning 0 ends the message. With 10 bytes left and room
// for 4, successive calls return 4, 4, 2 and 0.
std::size_t ReadChunk(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, up->text.size() - up->at);
  std::memcpy(buffer, up->text.data() + up->at, n);
  up->at += n;
  return n;
}

}  // namespace

base::Result<Smtp> SmtpFromYaml(std::string_view yaml) {
  Smtp s;
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    const YAML::Node node = root["smtp"];
    // A missing or empty section is no error: the defaults are returned as they are. Within a
    // section, an absent port, starttls or timeout keeps its default, while an absent text becomes
    // empty.
    if (!node || node.IsNull()) return s;
    if (!node.IsMap()) return base::Fail(base::Code::kInvalid, "smtp: not a map");
    s.host = node["host"] ? node["host"].as<std::string>() : "";
    if (node["port"]) s.port = node["port"].as<int>();
    s.from = node["from"] ? node["from"].as<std::string>() : "";
    s.user = node["user"] ? node["user"].as<std::string>() : "";
    s.password = node["password"] ? node["password"].as<std::string>() : "";
    if (node["starttls"]) s.starttls = node["starttls"].as<bool>();
    if (node["timeout"]) s.timeout_ms = node["timeout"].as<long>();
  } catch (const YAML::Exception& e) {
    // Broken YAML and a value of the wrong type, such as a word for the port, both end here, so no
    // yaml-cpp exception leaves the function.
    return base::Fail(base::Code::kInvalid, std::string("smtp: ") + e.what());
  }
  if (s.port < 1 || s.port > 65535) return base::Fail(base::Code::kInvalid, "smtp.port: not a port");
  if (s.timeout_ms < 1) return base::Fail(base::Code::kInvalid, "smtp.timeout: not a positive number");
  // An empty host means that sending is not set up; the sender is then not checked, and Send
  // refuses later. A given host becomes part of a URL, so characters that would begin a path, user
  // part, query or fragment are refused.
  if (!s.host.empty()) {
    if (s.host.find_first_of("/@?#\r\n \t") != std::string::npos)
      return base::Fail(base::Code::kInvalid, "smtp.host: not a host name");
    if (auto ok = CheckAddress(s.from); !ok) return base::Fail(base::Code::kInvalid, "smtp.from: not a mail address");
  }
  return s;
}

base::Result<services::sendmail::Message> Decode(std::string_view envelope) {
  // Malformed text gives a discarded value instead of an exception. The message is JSON text held
  // in the Payload string, so it is parsed separately below.
  const auto outer = nlohmann::json::parse(envelope, nullptr, false);
  if (outer.is_discarded() || !outer.is_object())
    return base::Fail(base::Code::kInvalid, "the envelope is no JSON object");
  const auto payload = outer.find("Payload");
  if (payload == outer.end() || !payload->is_string())
    return base::Fail(base::Code::kInvalid, "the envelope carries no payload");
  services::sendmail::Message m;
  if (auto read = record::Unmarshal(payload->get<std::string>(), m); !read) return std::unexpected(read.error());
  return m;
}

std::string EncodeHeader(std::string_view text) {
  // A line break in the text is not printable, so it goes the Base64 way and cannot begin a header
  // line of its own.
  if (PrintableAscii(text)) return std::string(text);
  // Cut between UTF-8 characters so that each word stays within 75 characters: 45 bytes of
  // text make 60 of Base64, and "=?UTF-8?B?" and "?=" 12 more.
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    // With 44 ASCII letters and then a two-byte character, end starts at 45, on that character's
    // second byte, and steps back to 44; the character goes whole into the next word.
    std::size_t end = std::min(text.size(), start + 45);
    while (end < text.size() && end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // Text that is not valid UTF-8 can hold 45 continuation bytes in a row and push end back to
    // start. Cutting at 45 after all keeps the loop moving.
    if (end == start) end = std::min(text.size(), start + 45);
    // The break and space fold the header. Mail readers ignore white space between neighbouring
    // encoded words, so the pieces join without a gap.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

base::Result<std::string> Compose(const Smtp& smtp, const services::sendmail::Message& m) {
  if (m.To.empty()) return base::Fail(base::Code::kInvalid, "mailer: no recipient");
  if (auto ok = CheckAddress(smtp.from); !ok) return std::unexpected(ok.error());
  std::string to;
  for (const auto& a : m.To) {
    // One bad recipient refuses the whole message, so nobody gets it.
    if (auto ok = CheckAddress(a); !ok) return std::unexpected(ok.error());
    to += (to.empty() ? "" : ", ") + a;
  }
  std::string text;
  text += "Date: " + DateHeader() + "\r\n";
  text += "From: " + smtp.from + "\r\n";
  text += "To: " + to + "\r\n";
  text += "Message-ID: " + MessageId(smtp.from) + "\r\n";
  text += "Subject: " + EncodeHeader(m.Subject) + "\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += std::string("Content-Type: ") + (m.IsHTML ? "text/html" : "text/plain") + "; charset=UTF-8\r\n";
  // The second line break is the blank line that ends the headers, so this header has to stay
  // last.
  text += "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string body = Base64(m.Body);
  // A body of 100 bytes encodes to 136 characters, giving lines of 76 and 60; an empty body adds
  // no line.
  for (std::size_t i = 0; i < body.size(); i += 76) text += body.substr(i, 76) + "\r\n";
  // The limit applies to the finished text, so headers and the growth by Base64, about a third,
  // count towards it.
  if (text.size() > smtp.max_message) return base::Fail(base::Code::kInvalid, "mailer: message too large");
  return text;
}

base::Result<> Send(const Smtp& smtp, const services::sendmail::Message& m) {
  if (smtp.host.empty()) return base::Fail(base::Code::kUnavailable, "mailer: no smtp.host");
  auto text = Compose(smtp, m);
  if (!text) return std::unexpected(text.error());
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return base::Fail(base::Code::kInternal, "mailer: curl_easy_init failed");
  curl_slist* raw = nullptr;
  for (const auto& a : m.To) raw = curl_slist_append(raw, ("<" + a + ">").c_str());
  // libcurl keeps a pointer to this list and does not copy it, so the list must live until the
  // transfer has ended.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt(raw, &curl_slist_free_all);
  const std::string url = "smtp://" + smtp.host + ":" + std::to_string(smtp.port);
  const std::string from = "<" + smtp.from + ">";
  Upload up{*text, 0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadChunk);
  curl_easy_setopt(c, CURLOPT_READDATA, &up);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, smtp.timeout_ms);
  // Stops libcurl from using signals for its timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // With this level the transfer fails if TLS cannot be set up, rather than going on in plain
  // text.
  if (smtp.starttls) curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!smtp.user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, smtp.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, smtp.password.c_str());
  }
  const CURLcode rc = curl_easy_perform(c);
  // Transfer errors share one code whatever their cause, so Deliver treats a rejected recipient
  // like an unreachable server and tries again.
  if (rc != CURLE_OK) return base::Fail(base::Code::kUnavailable, std::string("mailer: ") + curl_easy_strerror(rc));
  return {};
}

base::Result<> Deliver(const Smtp& smtp, const services::sendmail::Message& m, int tries) {
  base::Result<> last = base::Fail(base::Code::kInvalid, "mailer: no try");
  // Zero or a negative count still gives one try, so the starting value of last is never returned.
  // Tries follow one another without a pause, and each composes the message anew with its own date
  // and id.
  for (int i = 0; i < std::max(1, tries); ++i) {
    last = Send(smtp, m);
    // A message that cannot be written never will be.
    if (last || last.error().code() == base::Code::kInvalid) return last;
  }
  return last;
}

// Runs until a wait ends empty or the queue fails; either way the counts gathered so far are
// returned, and a queue error shows up on stderr alone.
Run Drain(const Queue& queue, const Smtp& smtp, std::chrono::seconds wait) {
  Run run;
  for (;;) {
    auto taken = queue.Take(wait);
    if (!taken) {
      std::cerr << "mailer_standin: queue: " << taken.error().Text() << std::endl;
      return run;
    }
    if (!*taken) return run;
    auto message = Decode(**taken);
    if (!message) {
      std::cerr << "mailer_standin: dropped an unreadable envelope: " << message.error().Text() << std::endl;
      ++run.dropped;
      continue;
    }
    // The envelope left the queue when it was taken, so a mail that fails here is counted as
    // dropped and not put back.
    if (auto sent = Deliver(smtp, *message); !sent) {
      std::cerr << "mailer_standin: dropped the mail \"" << message->Subject.substr(0, 200)
                << "\" after 3 tries: " << sent.error().Text() << std::endl;
      ++run.dropped;
      continue;
    }
    ++run.delivered;
  }
}

}  // namespace standins::mailer
