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
    using Self = RenderRequest;
    return record::Describe(TOLM_FIELD(ProcedureId).Json("ProcId"), TOLM_FIELD(ProtocolId).Json("ProtocolId"),
                            TOLM_FIELD(FileId).Json("f"), TOLM_FIELD(Context).Json("c"),
                            TOLM_FIELD(SessionId).Json("s"), TOLM_FIELD(CommissionId).Json("z"),
                            TOLM_FIELD(User).Json("u"), TOLM_FIELD(Entity).Json("e").OmitEmpty(),
                            TOLM_FIELD(EntityId).Json("ei").OmitEmpty(), TOLM_FIELD(SrcCont).Json("dc"));
  }
};

// The produced archive twice, both in standard Base64.
struct RenderResult {
  static constexpr std::string_view kTypeName = "request.RenderResult";

  std::string Result;
  std::string Document;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RenderResult;
    return record::Describe(TOLM_FIELD(Result).Json("Result"), TOLM_FIELD(Document).Json("Document"));
  }
};

struct TestResult {
  static constexpr std::string_view kTypeName = "request.TestResult";

  std::vector<std::string> Errors;

  template <class = void>
  static constexpr auto Fields() {
    using Self = TestResult;
    return record::Describe(TOLM_FIELD(Errors).Json("Errors"));
  }
};

}  // namespace services::docx::request
