// The trading platform's vocabulary: tender types, protocol kinds and the records of its
// status answers (purchases with lots, proposals, participants and files; protocols).
// Procedure states are in procedure_states.h, message states in readable_states.h.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_messages/response/datetime.h"
#include "bridge_messages/response/response.h"
#include "helper/decimal.h"
#include "platform/base/error.h"
#include "platform/record/json_decode.h"
#include "platform/record/record.h"

namespace bridge_messages::sb_ast::tender {

// The nine tender type ids, in the order the purchase-type options list them.
inline constexpr std::array<std::int64_t, 9> typeIds = {41, 42, 43, 44, 51, 52, 55, 56, 59};

// Keyed by the nine ids of typeIds; the compiler does not tie the two, so a new type has to be
// added to both. The map is const, so a lookup goes through find or at, and an id such as 45 finds
// no entry. It is built once, on the first call, and the returned reference stays valid for the
// rest of the run.
inline const std::map<std::int64_t, std::string>& typeNames() {
  static const std::map<std::int64_t, std::string> table = {
      {41, "Открытый аукцион в электронной форме"},
      {42, "Аукцион с ограниченным участием в электронной форме"},
      {43, "Открытый конкурс в электронной форме"},
      {44, "Конкурс с ограниченным участием в электронной форме"},
      {51, "Открытый запрос предложений в электронной форме"},
      {52, "Запрос предложений с ограниченным участием в электронной форме"},
      {55, "Открытый запрос котировок в электронной форме"},
      {56, "Запрос котировок с ограниченным участием в электронной форме"},
      {59, "Квалификационный отбор в электронной форме"},
  };
  return table;
}

// Both members are views that own nothing, so an entry must point at text that outlives it, as the
// string literals in ProtocolNames do.
struct pt {
  std::string_view Value;
  std::string_view Label;
};

// The size is part of the type: a fifth entry without raising the 4 does not compile, while a
// removed one leaves a last element with two empty views.
inline constexpr std::array<pt, 4> ProtocolNames = {{
    {"OpenEnvelopeProtocol", "Протокол вскрытия конвертов"},
    {"ReviewRequestProtocol", "Протокол определения участников"},
    {"ResultProtocol", "Протокол подведения итогов"},
    {"TenderProtocol", "Журнал подачи предложений о цене: лучшие предложения"},
}};

struct SbFileMRO {
  std::string Name;
  std::string RemoteId;
  std::string Hash;
  // A plain date with no time of day. SbDate::Parse turns down "2023-02-29" (2023 is not a leap
  // year) and also an empty text, since it wants exactly ten characters.
  response::SbDate CreatedAt;
  std::string Url;

  // As a template, the body is instantiated on first use, when the record is already a complete
  // type.
  template <class = void>
  static constexpr auto Fields() {
    using Self = SbFileMRO;
    return record::Describe(TOLM_FIELD(Name), TOLM_FIELD(RemoteId), TOLM_FIELD(Hash), TOLM_FIELD(CreatedAt),
                            TOLM_FIELD(Url));
  }
};

// The generic reader leaves a field unchanged on null; a file date of null must fail the
// whole answer instead.
inline base::Result<> JsonDecode(const nlohmann::json& j, SbFileMRO& f) {
  // Anything but an object skips the date check and is left to DecodeRecord.
  if (j.is_object()) {
    static constexpr std::array<std::string_view, 1> kOwn = {"CreatedAt"};
    // The key is spelled by hand here, so a change of the CreatedAt key in Fields() has to be
    // repeated in this lookup and in kOwn.
    const nlohmann::json* date = record::detail::FindKey(j, "CreatedAt", kOwn);
    // A missing key and a null are different cases: a null pointer means the record has no such
    // key and passes on, while a key that is present with null fails. The pointer test has to come
    // first.
    if (date != nullptr && date->is_null())
      return base::Fail(base::Code::kInvalid, "SbDate: a date text is expected, got null");
  }
  return record::DecodeRecord(j, f);
}

// The four lists share the reader of SbFileMRO, so its rule on a null date holds for a file in any
// of them.
struct SbParticipantDocsMRO {
  std::vector<SbFileMRO> StateRegDoc;
  std::vector<SbFileMRO> FoundingDoc;
  std::vector<SbFileMRO> RepresentativeAuthorityDoc;
  std::vector<SbFileMRO> PrincipalAuthorityDoc;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SbParticipantDocsMRO;
    return record::Describe(TOLM_FIELD(StateRegDoc), TOLM_FIELD(FoundingDoc), TOLM_FIELD(RepresentativeAuthorityDoc),
                            TOLM_FIELD(PrincipalAuthorityDoc));
  }
};

struct SbParticipantMRO {
  std::uint64_t Id = 0;
  std::string Name;
  std::uint64_t LETypeId = 0;
  // Kept as text, like KPP, so that leading zeros survive; a number would drop them.
  std::string INN;
  std::string KPP;
  std::string RealAddress;
  std::string Email;
  // A number, so it holds neither a plus sign nor leading zeros, and 0 is also what a participant
  // without a phone starts with.
  std::uint64_t Phone = 0;
  SbParticipantDocsMRO ParticipantDocs;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SbParticipantMRO;
    return record::Describe(TOLM_FIELD(Id), TOLM_FIELD(Name), TOLM_FIELD(LETypeId), TOLM_FIELD(INN), TOLM_FIELD(KPP),
                            TOLM_FIELD(RealAddress), TOLM_FIELD(Email), TOLM_FIELD(Phone), TOLM_FIELD(ParticipantDocs));
  }
};

struct SbProposalMRO {
  std::uint64_t Id = 0;
  std::uint64_t OrdNum = 0;
  // Empty means no time was given. Since null leaves a field unchanged, this holds only when
  // decoding into a fresh record; a reused one would keep its earlier time.
  std::optional<response::DateTime> SubmittedAt;
  std::int64_t StatusId = 0;
  std::string StatusName;
  helper::Decimal ProposedPrice;  // money: exact, a price past the limits fails the answer
  helper::Decimal LastBidPrice;
  std::optional<response::DateTime> LastBidAt;
  SbParticipantMRO Participant;
  std::vector<SbFileMRO> ProposalFiles;
  std::vector<SbFileMRO> BankGuaranteeFiles;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SbProposalMRO;
    return record::Describe(TOLM_FIELD(Id), TOLM_FIELD(OrdNum), TOLM_FIELD(SubmittedAt), TOLM_FIELD(StatusId),
                            TOLM_FIELD(StatusName), TOLM_FIELD(ProposedPrice), TOLM_FIELD(LastBidPrice),
                            TOLM_FIELD(LastBidAt), TOLM_FIELD(Participant), TOLM_FIELD(ProposalFiles),
                            TOLM_FIELD(BankGuaranteeFiles));
  }
};
using SbProposals = std::vector<SbProposalMRO>;

struct SbLotMRO {
  std::uint64_t Id = 0;
  std::uint64_t OrdNum = 0;
  std::int64_t State = 0;
  std::string StateText;
  // Read from the answer as its own value, not computed from Proposals; code that walks the
  // proposals should go by the size of the list.
  std::uint64_t ProposalsCount = 0;
  SbProposals Proposals;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SbLotMRO;
    return record::Describe(TOLM_FIELD(Id), TOLM_FIELD(OrdNum), TOLM_FIELD(State), TOLM_FIELD(StateText),
                            TOLM_FIELD(ProposalsCount), TOLM_FIELD(Proposals));
  }
};
using SbLots = std::vector<SbLotMRO>;

// The root of a tree: a purchase holds lots, a lot its proposals, a proposal one participant and
// its files. A file date that fails to decode deep in this tree therefore costs the whole
// purchase, not just the file.
struct SbPurchaseMRO {
  std::string Uid;
  std::string TolmClient;
  std::uint64_t TolmOid = 0;
  std::int64_t Id = 0;
  std::int64_t TypeId = 0;
  std::int64_t State = 0;
  std::string StateText;
  std::string Url;
  response::DateTime RequestedAt;
  std::optional<response::DateTime> SyncedAt;
  // Starts at 0, a code that neither ReadableStates table labels, so a lookup for a record without
  // this state must cope with finding nothing.
  response::ObjectStatus SyncState = 0;
  std::string LastError;
  std::string LastRequest;
  SbLots Lots;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SbPurchaseMRO;
    return record::Describe(TOLM_FIELD(Uid), TOLM_FIELD(TolmClient), TOLM_FIELD(TolmOid), TOLM_FIELD(Id),
                            TOLM_FIELD(TypeId), TOLM_FIELD(State), TOLM_FIELD(StateText), TOLM_FIELD(Url),
                            TOLM_FIELD(RequestedAt), TOLM_FIELD(SyncedAt), TOLM_FIELD(SyncState), TOLM_FIELD(LastError),
                            TOLM_FIELD(LastRequest), TOLM_FIELD(Lots));
  }
};

// Stands apart from the purchase tree and holds no link to a lot or a proposal. Its Type is text,
// unlike the numeric TypeId of a purchase.
struct SbProtocolMRO {
  std::uint64_t TolmOid = 0;
  std::string Type;
  std::string Url;
  std::string LastRequest;
  response::ObjectStatus SyncState = 0;
  std::optional<response::DateTime> SyncedAt;
  std::string LastError;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SbProtocolMRO;
    return record::Describe(TOLM_FIELD(TolmOid), TOLM_FIELD(Type), TOLM_FIELD(Url), TOLM_FIELD(LastRequest),
                            TOLM_FIELD(SyncState), TOLM_FIELD(SyncedAt), TOLM_FIELD(LastError));
  }
};

}  // namespace bridge_messages::sb_ast::tender
