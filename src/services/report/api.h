// The methods of the reports service, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "lib/rpc/protocol.h"
#include "services/report/inside.h"
#include "services/report/request.h"
#include "services/report/response.h"

namespace services::report::api {

using lib::rpc::Method;
using request::CommonReport;

struct SummaryReportOnContractsUnder223FZ
    : Method<"SummaryReportOnContractsUnder223FZ", CommonReport, response::SummaryReportOnContractsUnder223FZ> {};
struct AnnualReportOfProcurementEntitiesHaveSMP : Method<"AnnualReportOfProcurementEntitiesHaveSMP", CommonReport,
                                                         response::AnnualReportOfProcurementEntitiesHaveSMP> {};
struct BankReport : Method<"BankReport", CommonReport, response::BankReport> {};
// The bank report a page at a time, for the download.
struct BankPage : Method<"BankPage", request::BankPage, response::BankPage> {};
struct ProcedureTypesReport : Method<"ProcedureTypesReport", CommonReport, response::ProcedureTypesReport> {};
struct PurchaseDetailedInside : Method<"PurchaseDetailedInside", CommonReport, response::PurchaseDetailed> {};
struct BargainSD : Method<"BargainSD", CommonReport, response::BargainSD> {};
// Sent by the client, answered by no method: the service answers it as an unknown method.
struct WorkTime : Method<"WorkTime", CommonReport, response::BargainSD> {};

// The methods this service answers.
using Api = lib::rpc::Service<"reports", SummaryReportOnContractsUnder223FZ, AnnualReportOfProcurementEntitiesHaveSMP,
                              BankReport, BankPage, ProcedureTypesReport, PurchaseDetailedInside, BargainSD>;
// What the client may send: the answered methods and the work-time call.
using ClientApi =
    lib::rpc::Service<"reports", SummaryReportOnContractsUnder223FZ, AnnualReportOfProcurementEntitiesHaveSMP,
                      BankReport, BankPage, ProcedureTypesReport, PurchaseDetailedInside, BargainSD, WorkTime>;

}  // namespace services::report::api
