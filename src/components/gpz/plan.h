// A plan as the national procurement portal receives it: the positions selected for the
// portal, each read into its message map ("Item") with its own list of problems, the plan
// totals in exact decimals, the positions as the view and the spreadsheet show them, the
// positions of the last published message, the plan message ("PurchasePlanRequest") and its
// validation, and the comparison of the plan with its last published version.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/gpz/eis.h"
#include "components/integration/formatter/any.h"
#include "components/integration/formatter/context.h"
#include "components/integration/formatter/values.h"
#include "components/integration/log.h"
#include "components/integration/validator/validator.h"
#include "components/xls/xls.h"
#include "helper/decimal.h"
#include "lib/auth/user.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/db/db.h"

namespace components::gpz {

namespace formatter = ::components::integration::formatter;
using formatter::Any;
using formatter::List;
using formatter::Record;
using formatter::Schema;

inline constexpr std::string_view kPlanNode = "PurchasePlanRequest";
inline constexpr std::string_view kPlanEntity = "gpz_eis";
inline constexpr std::string_view kPlanLabel = "Данные плана";

// Form fields of plan positions the selection and the readers take by alias.
inline constexpr std::string_view kModeAlias = "7I9P4q58cSjw3LCfHU0w";
inline constexpr std::string_view kNotPublishedAlias = "2S6RW5xwyrH15V9GFgDu";
inline constexpr std::string_view kMethodAlias = "v86phLzQtQkgJ4rH67uI";
inline constexpr std::string_view kPriceAlias = "eiEet0eTphjYvZ1v1cW9";
inline constexpr std::string_view kSMBAlias = "2eYVLV8LtlTZj56jFkE4";
inline constexpr std::string_view kRegionAlias = "D92FOsc3L25rmHjluOG4";
inline constexpr std::string_view kNameAlias = "bA7d42TKZEmtD9AbSK2n";
inline constexpr std::string_view kRequirementsAlias = "gA5QtJpZzLvacaO9bLCh";
inline constexpr std::string_view kSubjectAlias = "tender_object";
inline constexpr std::string_view kCurrencyAlias = "ucnoyyEroDz6C9SUXwdR";
inline constexpr std::string_view kSignDateAlias = "VdRcdNxvXuDFaHPruwwl";
inline constexpr std::string_view kCreateDateAlias = "sQdCckuzbW8Lgy2uV9qv";
inline constexpr std::string_view kElectronicAlias = "xmDZfjUfIZu5qI4EbLYu";
inline constexpr std::string_view kChangeAliases[] = {"XaJixkTo97fDL2ROF2Dk_2", "ZHTSbyP5jTAqGoHm2xld_2",
                                                      "rMb699OuhApBAfgCTD1Z_2"};

inline constexpr std::string_view kIrrelevant = "state_irrelevant";
inline constexpr std::string_view kNoMapping = "Incompatible type for integrationMap";

// The problems of one position (or, under key 0, of the plan).
struct errs {
  std::string PosNumber;
  std::vector<std::string> Errs;
  std::uint64_t ErrCount = 0;
  friend bool operator==(const errs&, const errs&) = default;
};
// Position id to its problems; 0 is the plan itself.
using PlanErrors = std::map<std::uint64_t, errs>;

// One position as the renderings show it.
struct xlsxItem {
  std::uint64_t ItemID = 0;
  std::string ItemState;
  bool WasRelevant = false;
  bool EverPublisehd = false;
  std::uint64_t EisMode = 0;
  bool IsCanged = false;
  std::uint64_t PositionNumber = 0;
  std::string OkvedCode;
  std::string OkdpCode;
  std::string TenderObject;
  std::string Requirements;
  std::string OkeiCode;
  std::string OkeiLabel;
  helper::Decimal Quantity;
  std::string OkatoCode;
  std::string OkatoLabel;
  std::string Price;
  std::string CurrencyName;
  std::string PriceCurrency;
  std::string CreataDate;
  std::string SignDate;
  std::string PurchaseType;
  std::string InElectronicForm;
  std::string Year;
};

// One plan being published, filled by the page and by Plans.
struct Gpz {
  std::uint64_t ID = 0;
  std::string Title;
  EisConf Conf;
  integration::PlanIntegrationMessage IntegrationMessage;
  helper::Decimal TotalPurchaseValue;
  helper::Decimal SMBPurchaseValue;
  helper::Decimal TotalExcluded;
  helper::Decimal SMBPercent;
  std::string UpdateReason;
  lib::sql::Date ConfirmedAt;
  List Plan;
  std::vector<Record> LastPubPlan;
  integration::validator::Validators Validators;
  std::vector<xls::XLSXRow> XlsxRows;
  std::vector<xlsxItem> PlanItems;
  std::vector<xlsxItem> ViewItems;
  std::vector<xlsxItem> DocItems;
  std::vector<xlsxItem> DeletedItems;
  std::vector<xlsxItem> ChangedItems;
  std::vector<xlsxItem> NewItems;
  std::string Year;

  // The plan message: the members of the table for the fields the schema's record lists. The
  // customer block is the plan organisation's, read through ctx.
  Record MapToPurchasePlanEis(const Schema& s, const formatter::Context& ctx) const;
  // Runs the validators: per-position rules on each position map, their texts put ahead of
  // that position's; the others on the message, into the plan's entry (key 0), whose count is
  // 0 when every rule passed.
  std::pair<bool, errs> Validate(std::string_view node, const Record& message, PlanErrors& errors) const;
};

// The organisation's stored message schema of that name.
using SchemaReader = std::function<base::Result<Schema>(std::uint64_t organization_id, std::string_view name)>;

class Plans {
 public:
  Plans(db::Pool pool, SchemaReader schema, std::shared_ptr<const formatter::Directory> directory)
      : pool_(std::move(pool)), schema_(std::move(schema)), directory_(std::move(directory)) {}

  // Plan, totals and the positions' problems of the plan of the organisation. A position that
  // cannot be mapped gets its failure as its own entry and stays out of Plan.
  base::Result<PlanErrors> GetPlanById(std::uint64_t plan_id, std::uint64_t organization_id,
                                       const lib::auth::User& user, Gpz& g) const;
  // PlanItems, ViewItems, DocItems, XlsxRows and Year; the map is always empty.
  base::Result<PlanErrors> GetPlanItemsById(std::uint64_t plan_id, std::uint64_t organization_id,
                                            const lib::auth::User& user, Gpz& g) const;
  // LastPubPlan from the plan's newest published message; no such message is lib::sql::kNoRows.
  base::Result<PlanErrors> GetLastIntegratedPlanItems(std::uint64_t plan_id, Gpz& g) const;

  // The plan's formatting context: its organisation's register, units and lines.
  formatter::Context ContextOf(std::uint64_t organization_id) const;

 private:
  db::Pool pool_;
  SchemaReader schema_;
  std::shared_ptr<const formatter::Directory> directory_;
};

// The ordinal numbers of the current positions that are new, changed or withdrawn against the
// last published ones, each in the order found.
struct Changes {
  std::vector<std::uint64_t> added;
  std::vector<std::uint64_t> changed;
  std::vector<std::uint64_t> deleted;
};
Changes Compare(const List& current, const std::vector<Record>& published);
// NewItems, ChangedItems and DeletedItems of g from DocItems, in their order.
void FillChanges(Gpz& g, const Changes& changes);

}  // namespace components::gpz
