/*
 * Turns the approval_link tag into a node when a template is parsed, and at render time writes the
 * public address followed by a signed path, or nothing. Both public functions end in Register and
 * differ in whether it gets a TagSources: with a null one the tag's arguments are still checked
 * but the node renders empty. The parser callback and its nodes share that one TagSources by
 * shared_ptr, so it outlives the registering call.
 */
#include "lib/mail_links/tag.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace lib::mail_links {

namespace {

// A member of a map or record; nil when there is none.
tmpl::Value MemberOf(const tmpl::Value& v, std::string_view name) {
  auto got = v.Member(name);
  return got ? *got : tmpl::Value();
}

// Zero stands for no usable id. A negative number cast to unsigned would turn into a huge one, so
// -1 gives 0 here and Render writes no link.
std::uint64_t Id(const tmpl::Value& v) {
  const std::int64_t n = v.Int();
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

class ApprovalLinkNode final : public tmpl::Node {
 public:
  ApprovalLinkNode(std::shared_ptr<const TagSources> sources, tmpl::Expr task, tmpl::Expr user, std::string decision)
      : sources_(std::move(sources)), task_(std::move(task)), user_(std::move(user)), decision_(std::move(decision)) {}

  base::Result<> Render(tmpl::Renderer& r) const override {
    // Tested before the expressions run, so with links off a failing expression raises no error.
    if (!sources_ || !sources_->signer) return {};
    auto task = task_.Evaluate(r);
    if (!task) return std::unexpected(task.error());
    auto user = user_.Evaluate(r);
    if (!user) return std::unexpected(user.error());
    const tmpl::Value meta = MemberOf(*task, "MetaInfo");
    const std::string guid = MemberOf(MemberOf(meta, "ApprovalStep"), "Guid").String();
    const std::uint64_t approval = Id(MemberOf(meta, "ApprovalID"));
    const std::uint64_t object_id = Id(MemberOf(*task, "ObjectID"));
    const std::uint64_t user_id = Id(MemberOf(*user, "UserID"));
    const std::string object = MemberOf(*task, "Object").String();
    if (guid.empty() || approval == 0 || object_id == 0 || user_id == 0 || object.empty()) return {};
    // The signature covers the id in its scrambled form, so a check needs ObjectID as it stands in
    // the address, not the plain number.
    const Address address{
        .Object = object, .ObjectID = sources_->ids.EncryptURLUint(object_id), .Guid = guid, .Decision = decision_};
    r.Write(tmpl::Value(sources_->public_url + sources_->signer->Link(user_id, approval, address)));
    return {};
  }

 private:
  std::shared_ptr<const TagSources> sources_;
  tmpl::Expr task_;
  tmpl::Expr user_;
  std::string decision_;
};

}  // namespace

namespace {

void Register(tmpl::Set& set, std::shared_ptr<const TagSources> shared) {
  // Templates ask for it before offering the links, which are empty without a key.
  set.SetGlobal("approval_links", tmpl::Value(shared != nullptr && shared->signer != nullptr));
  set.RegisterTag("approval_link", [shared](tmpl::Parser& p) -> base::Result<std::unique_ptr<tmpl::Node>> {
    auto task = p.Expression();
    if (!task) return std::unexpected(task.error());
    auto user = p.Expression();
    if (!user) return std::unexpected(user.error());
    auto decision = p.StringLiteral();
    if (!decision || (*decision != "approve" && *decision != "decline"))
      return std::unexpected(p.Error("approval_link takes a task, a user and \"approve\" or \"decline\"."));
    if (!p.AtEnd()) return std::unexpected(p.Error("Malformed 'approval_link'-tag arguments."));
    return std::make_unique<ApprovalLinkNode>(shared, std::move(*task), std::move(*user), std::move(*decision));
  });
}

}  // namespace

// Path begins with "/", so all closing slashes are cut here to keep a double one out of the link.
void RegisterTag(tmpl::Set& set, TagSources sources) {
  while (sources.public_url.ends_with('/')) sources.public_url.pop_back();
  Register(set, std::make_shared<const TagSources>(std::move(sources)));
}

void RegisterTagWithoutLinks(tmpl::Set& set) { Register(set, nullptr); }

}  // namespace lib::mail_links
