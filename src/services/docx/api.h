// The methods of the document builder service, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "lib/rpc/protocol.h"
#include "services/docx/request.h"

namespace services::docx::api {

struct RenderDocx : lib::rpc::Method<"RenderDocx", request::RenderRequest, request::RenderResult> {};
struct TestTemplate : lib::rpc::Method<"TestTemplate", request::RenderRequest, request::TestResult> {};

using Api = lib::rpc::Service<"docx-builder", RenderDocx, TestTemplate>;

}  // namespace services::docx::api
