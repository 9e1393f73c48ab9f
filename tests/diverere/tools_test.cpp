/*
 * Drives the redirect and download helpers of diverere::tools and checks the status, headers and
 * exact body bytes they leave on the response. Most tests build an Exchange, let a helper write
 * through its Context, and read the result from the Exchange's own response. Redirect tests pass a
 * handler chain and start it with Run(); download tests call the helper directly. One CSV test
 * goes through a running server instead, to see the chunks on the wire.
 */
#include "diverere/tools/tools.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "diverere/context.h"
#include "platform/http/http.h"
#include "platform/http_client.h"
#include "platform/router/router.h"
#include "support/matchers.h"

namespace {

// A context over an in-memory response, with a chain when the test runs one.
struct Exchange {
  explicit Exchange(diverere::Chain chain = {}, std::string method = "GET") {
    request.method = std::move(method);
    request.path = "/from/";
    request.target = "/from/";
    ctx = std::make_unique<diverere::Context>(response, request, router::Params{},
                                              std::make_shared<const diverere::Chain>(std::move(chain)));
  }
  http::Response response;
  http::Request request;
  // Declared last so that it is destroyed before the response and request it works on.
  std::unique_ptr<diverere::Context> ctx;
};

void ExpectNoCache(const http::Response& w, bool pragma) {
  EXPECT_EQ(w.Header().Get("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(w.Header().Get("Expires"), "0");
  EXPECT_EQ(w.Header().Has("Pragma"), pragma);
  if (pragma) {
    EXPECT_EQ(w.Header().Get("Pragma"), "no-cache");
  }
}

TEST(Redirect, AnswersAndStopsTheChain) {
  std::vector<std::string> ran;
  Exchange ex({
      [&](diverere::Context&) { ran.push_back("first"); },
      [&](diverere::Context& c) {
        ran.push_back("redirect");
        diverere::tools::Redirect(c, "/to/", 302);
      },
      [&](diverere::Context&) { ran.push_back("after"); },
  });
  ex.ctx->Run();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "redirect"}));
  EXPECT_TRUE(ex.ctx->Stopped());
  EXPECT_EQ(ex.response.Status(), 302);
  EXPECT_EQ(ex.response.Header().Get("Location"), "/to/");
  ExpectNoCache(ex.response, false);
  EXPECT_NE(ex.response.Body().find("/to/"), std::string::npos);  // the short HTML link for GET
}

TEST(Redirect, StopsTheLoopOfAMiddlewareThatCalledNext) {
  std::vector<std::string> ran;
  Exchange ex({
      [&](diverere::Context& c) {
        // Next() runs the following handlers inside this one, so the redirect happens before
        // "middleware done" is recorded. The stop must still hold after Next() returns: otherwise
        // the outer loop of Run() would go on and reach "page".
        c.Next();
        ran.push_back("middleware done");
      },
      [&](diverere::Context& c) { diverere::tools::Redirect(c, "/login/", 302); },
      [&](diverere::Context&) { ran.push_back("page"); },
  });
  ex.ctx->Run();
  EXPECT_EQ(ran, (std::vector<std::string>{"middleware done"}));
}

// Windows-1251 bytes of "Привет".
const std::string kPrivet = "\xCF\xF0\xE8\xE2\xE5\xF2";

TEST(CsvFile, HeadersAndBytes) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> rows;
    std::string body;
  };
  // A field is quoted when it holds a semicolon, a quote or a line break, or starts with a space;
  // a trailing space or a comma leaves it bare. An empty field still gets its separator, and an
  // empty row gives a bare newline. A character outside Windows-1251 becomes one question mark
  // whatever its UTF-8 length, so the three-byte ✓ gives a single ?.
  const std::vector<Case> cases = {
      {"semicolon quoted", {{"a;b", "c"}}, "\"a;b\";c\n"},
      {"cyrillic", {{"Привет"}}, kPrivet + "\n"},
      {"no rows", {}, ""},
      {"quote doubled", {{"say \"hi\"", "x"}}, "\"say \"\"hi\"\"\";x\n"},
      {"line break kept in quotes", {{"a\nb", "c\r\nd"}}, "\"a\nb\";\"c\r\nd\"\n"},
      {"leading space quoted", {{" a", "b "}}, "\" a\";b \n"},
      {"leading no-break space quoted", {{"\xC2\xA0x"}}, "\"\xA0x\"\n"},
      {"commas untouched", {{"1,5", ""}, {}}, "1,5;\n\n"},
      {"unmappable as question mark", {{"a✓b", "日本"}}, "a?b;??\n"},
      {"broken utf-8 as question mark",
       {{"a\xFF"
         "b",
         "\xD0"}},
       "a?b;?\n"},
  };
  // The whole file at once, and the same file sent as its rows come.
  for (const bool streamed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (streamed ? " (streamed)" : ""));
      Exchange ex;
      if (streamed) {
        // The stream lives in this block and needs Finish() before the block ends: left
        // unfinished, it would abort the response and fail the Aborted() check below.
        diverere::tools::CsvStream out(*ex.ctx, "отчёт.csv");
        ASSERT_THAT(out.Rows(c.rows), testsupport::IsOk());
        ASSERT_THAT(out.Finish(), testsupport::IsOk());
      } else {
        diverere::tools::CsvFile(*ex.ctx, c.rows, "отчёт.csv");
      }
      const auto& w = ex.response;
      EXPECT_EQ(w.Body(), c.body);
      EXPECT_EQ(w.Status(), 200);
      EXPECT_FALSE(w.Aborted());
      EXPECT_EQ(w.Header().Get("Content-Disposition"), "attachment; filename=\"отчёт.csv\"");
      EXPECT_EQ(w.Header().Get("Content-Type"), "text/csv;charset=windows-1251");
      ExpectNoCache(w, true);
    }
  }
}

// Rows whose two-byte letters straddle the converter's and the answer buffer's boundaries.
std::vector<std::vector<std::string>> LongRows(int n) {
  std::vector<std::vector<std::string>> rows;
  // Row 0 takes 25 bytes in Windows-1251: а0;"Я; ""ё""";1234567,50 and the newline. The digits of
  // i lengthen later rows, so the boundaries fall at shifting places in a row.
  for (int i = 0; i < n; ++i) rows.push_back({"а" + std::to_string(i), "Я; \"ё\"", "1234567,50"});
  return rows;
}

TEST(CsvStream, ThroughTheServerTheSameBytesAsTheWholeFile) {
  const auto rows = LongRows(40'000);
  Exchange whole;
  diverere::tools::CsvFile(*whole.ctx, rows, "big.csv");
  // The 40 000 rows come to 1 148 890 bytes. The body has to span many buffers, or the limit on
  // the largest chunk below would show little.
  ASSERT_GT(whole.response.Body().size(), 8 * http::Response::kStreamBuffer);
  httptest::Running server({.io_threads = 1, .handler_threads = 1}, [&](http::Response& w, const http::Request& r) {
    diverere::Context c(w, r, router::Params{}, std::make_shared<const diverere::Chain>());
    diverere::tools::CsvStream out(c, "big.csv");
    for (const auto& row : rows) ASSERT_THAT(out.Row(row), testsupport::IsOk());
    ASSERT_THAT(out.Finish(), testsupport::IsOk());
  });
  httptest::Client client(server.Port());
  ASSERT_TRUE(client.Send("GET /f HTTP/1.1\r\nHost: t\r\n\r\n"));
  const httptest::ChunkedAnswer answer = httptest::ReadChunked(client.fd());
  EXPECT_NE(answer.head.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << answer.head;
  EXPECT_NE(answer.head.find("\r\nContent-Type: text/csv;charset=windows-1251\r\n"), std::string::npos);
  EXPECT_TRUE(answer.ended);
  EXPECT_TRUE(answer.body == whole.response.Body()) << answer.body.size();
  // Rules out an answer that was gathered whole and sent as one chunk.
  EXPECT_LE(answer.largest, 2 * http::Response::kStreamBuffer);
}

TEST(CsvStream, AStreamDroppedBeforeItsEndCutsTheAnswer) {
  Exchange ex;
  {
    diverere::tools::CsvStream out(*ex.ctx, "cut.csv");
    ASSERT_THAT(out.Rows(LongRows(3)), testsupport::IsOk());
  }
  // Finish() was never called, so the end of the stream's block marks the response aborted.
  EXPECT_TRUE(ex.response.Aborted());
}

TEST(CsvFile, LongTextAcrossChunks) {
  // Two-byte letters straddle every 4096-byte boundary of the converter.
  std::vector<std::vector<std::string>> rows;
  std::string want;
  for (int i = 0; i < 3000; ++i) {
    rows.push_back({"а" + std::to_string(i), "Я"});
    // Two UTF-8 bytes of input shrink to one here: а is E0 and Я is DF, so row 0 is E0 30 3B DF
    // 0A.
    want += "\xE0" + std::to_string(i) + ";\xDF\n";
  }
  Exchange ex;
  diverere::tools::CsvFile(*ex.ctx, rows, "big.csv");
  EXPECT_EQ(ex.response.Body(), want);
}

TEST(DocFile, ContentUnchanged) {
  Exchange ex;
  const std::string html = "<html>Привет ✓</html>";
  diverere::tools::DocFile(*ex.ctx, html, "сделки.doc");
  const auto& w = ex.response;
  // Unlike CsvFile, the document is not converted: the letters and ✓ keep their UTF-8 bytes.
  EXPECT_EQ(w.Body(), html);
  EXPECT_EQ(w.Header().Get("Content-Disposition"), "attachment; filename=\"сделки.doc\"");
  EXPECT_EQ(w.Header().Get("Content-Type"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document;charset=windows-1251");
  ExpectNoCache(w, true);
}

TEST(Downloads, FileNamesCannotBreakTheHeader) {
  Exchange csv;
  diverere::tools::CsvFile(*csv.ctx, {}, "a\"b\\c\r\nSet-Cookie: x=1.csv");
  // The quote and the backslash are escaped and CR and LF are dropped, so the whole name stays
  // inside one header value.
  EXPECT_EQ(csv.response.Header().Get("Content-Disposition"),
            "attachment; filename=\"a\\\"b\\\\cSet-Cookie: x=1.csv\"");
  Exchange raw;
  diverere::tools::File(*raw.ctx, "x", "a\nb.bin");
  EXPECT_EQ(raw.response.Header().Get("Content-Disposition"), "attachment; filename=ab.bin");
}

TEST(File, BytesWithLength) {
  struct Case {
    std::string bytes, length;
  };
  // The explicit length 3 keeps the zero byte; built from the bare literal, the string would end
  // after "a". Empty content still has to announce its length as 0.
  const std::vector<Case> cases = {{"", "0"}, {std::string("a\0b", 3), "3"}};
  for (const auto& c : cases) {
    Exchange ex;
    diverere::tools::File(*ex.ctx, c.bytes, "data.bin");
    const auto& w = ex.response;
    EXPECT_EQ(w.Body(), c.bytes);
    EXPECT_EQ(w.Header().Get("Content-Length"), c.length);
    EXPECT_EQ(w.Header().Get("Content-Disposition"), "attachment; filename=data.bin");
    EXPECT_EQ(w.Header().Get("Content-Type"), "application/octet-stream");
    ExpectNoCache(w, true);
  }
}

}  // namespace
