// Params and replies of the document builder service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "components/procedure/documents/documents.h"
#include "lib/auth/user.h"
#include "platform/record/record.h"

namespace services::docx::request {

struct RenderRequest {
  static constexpr std::string_view kTypeName = "request.RenderRequest";

  std::string ProcedureId;  // carried, not read
  std::string ProtocolId;   // carried, not read
  std::string FileId;       // the template's signed storage link without its scheme
  std::string Context;      // a JSON object whose members join the template context
  std::uint64_t SessionId = 0;
  std::uint64_t CommissionId = 0;
  lib::auth::User User;
  std::string Entity;
  std::uint64_t EntityId = 0;
  components::procedure::documents::DocContainer SrcCont;

  bool IsValid() const { return true; }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    using R = RenderRequest;
    return record::Describe(F("ProcedureId", &R::ProcedureId).Json("ProcId"),
                            F("ProtocolId", &R::ProtocolId).Json("ProtocolId"), F("FileId", &R::FileId).Json("f"),
                            F("Context", &R::Context).Json("c"), F("SessionId", &R::SessionId).Json("s"),
                            F("CommissionId", &R::CommissionId).Json("z"), F("User", &R::User).Json("u"),
                            F("Entity", &R::Entity).Json("e").OmitEmpty(),
                            F("EntityId", &R::EntityId).Json("ei").OmitEmpty(), F("SrcCont", &R::SrcCont).Json("dc"));
  }
};

// The produced archive twice, both in standard Base64.
struct RenderResult {
  static constexpr std::string_view kTypeName = "request.RenderResult";

  std::string Result;
  std::string Document;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Result", &RenderResult::Result).Json("Result"),
                            F("Document", &RenderResult::Document).Json("Document"));
  }
};

struct TestResult {
  static constexpr std::string_view kTypeName = "request.TestResult";

  std::vector<std::string> Errors;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Errors", &TestResult::Errors).Json("Errors"));
  }
};

}  // namespace services::docx::request
