// The methods of the currency service, shared by its server and its client.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/rpc/method.h"
#include "lib/rpc/protocol.h"
#include "services/currency/request.h"
#include "services/currency/response.h"
#include "services/currency/types.h"

namespace services::currency::api {

// The params are the rate record itself, the same type the two single-rate reads return, so a
// change to types::Course alters both directions.
struct AddCourse : lib::rpc::Method<"AddCourse", types::Course, lib::rpc::NoResult> {};
struct AddCurrency : lib::rpc::Method<"AddCurrency", request::AddCurrency, lib::rpc::NoResult> {};
struct DeleteCourse : lib::rpc::Method<"DeleteCourse", request::DeleteCourse, lib::rpc::NoResult> {};
// The server answers with the ids that are switched on; leaving them out of a choice is up to the
// caller.
struct ExcludeCurrency : lib::rpc::Method<"ExcludeCurrency", lib::rpc::EmptyParams, std::vector<std::uint16_t>> {};
struct GetCurrencies : lib::rpc::Method<"GetCurrencies", lib::rpc::EmptyParams, std::vector<types::Currency>> {};
// Matches the exact date only.
struct GetCurrencyCourseOnDate
    : lib::rpc::Method<"GetCurrencyCourseOnDate", request::GetCurrencyCourseOnDate, types::Course> {};
struct GetCurrencyCourses
    : lib::rpc::Method<"GetCurrencyCourses", request::GetCurrencyCourses, response::CurrencyCourses> {};
// Takes the rate with the latest stored date, which need not be today's.
struct GetCurrentCurrencyCourse
    : lib::rpc::Method<"GetCurrentCurrencyCourse", request::GetCurrentCurrencyCourse, types::Course> {};

using Api = lib::rpc::Service<"currency", AddCourse, AddCurrency, DeleteCourse, ExcludeCurrency, GetCurrencies,
                              GetCurrencyCourseOnDate, GetCurrencyCourses, GetCurrentCurrencyCourse>;

}  // namespace services::currency::api
