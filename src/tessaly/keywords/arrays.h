// The array applicators `items` (eight forms) and `contains` (with minContains / maxContains,
// four forms).
//
// items: ItemsValidator (one subschema for every item), ItemsAfterPrefixValidator (the items
// after those a sibling `prefixItems` covers), ItemsArrayValidator (subschema i for item i, its
// own event at the item's path, then the keyword's at the array's), and
// five fast forms for a subschema that is exactly {"type": X}: they test each item's JSON type
// directly but report at the two Locations the compiled subschema would use (items/type per
// item, then items), so coverage counts both keywords.
//
// contains: every item is traced; the event at [contains] is Satisfied when at least one item
// matched (also where a minimum of 0 makes the array valid anyway), then one event per bound.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/exact/numeric.h"
#include "tessaly/keywords/type.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// ---------------------------------------------------------------- items

// One subschema for the items from `kAfterPrefix ? prefix_count : 0` on.
template <bool kAfterPrefix>
class ItemsSchemaValidator final : public SubschemaHolder<> {
 public:
  ItemsSchemaValidator(SchemaNode subschema, std::uint64_t prefix_count)
      : subschema_(std::move(subschema)), prefix_count_(kAfterPrefix ? prefix_count : 0) {}

  const SchemaNode& subschema() const noexcept { return subschema_; }
  std::uint64_t prefix_count() const noexcept { return prefix_count_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return subschema_.node_location(); }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return instance.is_array();
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  SchemaNode subschema_;
  std::uint64_t prefix_count_;
};

using ItemsValidator = ItemsSchemaValidator<false>;
using ItemsAfterPrefixValidator = ItemsSchemaValidator<true>;

class ItemsArrayValidator final : public SubschemaHolder<> {
 public:
  ItemsArrayValidator(std::vector<SchemaNode> subschemas, Location location)
      : subschemas_(std::move(subschemas)), location_(std::move(location)) {}

  const std::vector<SchemaNode>& subschemas() const noexcept { return subschemas_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return instance.is_array();
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  std::vector<SchemaNode> subschemas_;
  Location location_;
};

// The item tests of the fast forms.
struct NumberItemTest {
  static constexpr JsonType kType = JsonType::Number;
  static bool passes(json::ValueRef item) noexcept { return item.is_number(); }
};
struct StringItemTest {
  static constexpr JsonType kType = JsonType::String;
  static bool passes(json::ValueRef item) noexcept { return item.is_string(); }
};
struct BooleanItemTest {
  static constexpr JsonType kType = JsonType::Boolean;
  static bool passes(json::ValueRef item) noexcept { return item.is_bool(); }
};
struct IntegerDraft4ItemTest {
  static constexpr JsonType kType = JsonType::Integer;
  static bool passes(json::ValueRef item) {
    return item.is_number() && number_text_is_integer_draft4(item.number_text());
  }
};
struct IntegerItemTest {
  static constexpr JsonType kType = JsonType::Integer;
  static bool passes(json::ValueRef item) {
    return item.is_number() && number_text_is_integral(item.number_text());
  }
};

template <typename Test>
class ItemsTypeValidator final : public KeywordValidator {
 public:
  ItemsTypeValidator(Location type_location, Location items_location)
      : type_location_(std::move(type_location)), items_location_(std::move(items_location)) {}

  const Location& items_location() const noexcept { return items_location_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return type_location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return instance.is_array();
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;

 private:
  Location type_location_;
  Location items_location_;
};

using ItemsNumberTypeValidator = ItemsTypeValidator<NumberItemTest>;
using ItemsStringTypeValidator = ItemsTypeValidator<StringItemTest>;
using ItemsBooleanTypeValidator = ItemsTypeValidator<BooleanItemTest>;
using ItemsIntegerTypeDraft4Validator = ItemsTypeValidator<IntegerDraft4ItemTest>;
using ItemsIntegerTypeValidator = ItemsTypeValidator<IntegerItemTest>;

CompileResult compile_items(const CompileContext& context, json::ValueRef schema,
                            json::ValueRef value);

// ---------------------------------------------------------------- contains

enum class ContainsBounds : std::uint8_t { None, Min, Max, MinMax };

template <ContainsBounds B>
class ContainsValidatorT final : public SubschemaHolder<> {
 public:
  static constexpr bool kHasMin = B == ContainsBounds::Min || B == ContainsBounds::MinMax;
  static constexpr bool kHasMax = B == ContainsBounds::Max || B == ContainsBounds::MinMax;

  // min_location / max_location: [parent]/minContains, [parent]/maxContains (trace events).
  ContainsValidatorT(SchemaNode subschema, Location min_location, Location max_location,
                     std::uint64_t min, std::uint64_t max);

  const SchemaNode& subschema() const noexcept { return subschema_; }
  std::uint64_t min() const noexcept { return min_; }
  std::uint64_t max() const noexcept { return max_; }

  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return subschema_.node_location(); }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return instance.is_array();
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  // Which error Location a failure reports: none (valid), the keyword, or a bound.
  enum class Failure : std::uint8_t { None, Keyword, Min, Max };
  Failure scan(json::ValueRef instance, TraceContext& context) const;
  // The error of a scan's failure (null for None), at the location of the bound it broke.
  BoxedError error_of(Failure failure, json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope) const;

  SchemaNode subschema_;
  Location min_location_;
  Location max_location_;
  // [contains]/minContains and [contains]/maxContains: where the two-bound form reports.
  Location min_error_location_;
  Location max_error_location_;
  std::uint64_t min_;
  std::uint64_t max_;
};

using ContainsValidator = ContainsValidatorT<ContainsBounds::None>;
using MinContainsValidator = ContainsValidatorT<ContainsBounds::Min>;
using MaxContainsValidator = ContainsValidatorT<ContainsBounds::Max>;
using MinMaxContainsValidator = ContainsValidatorT<ContainsBounds::MinMax>;

// minContains / maxContains of the schema object: absent, a count, or the compile error.
struct ContainsBound {
  bool present = false;
  std::uint64_t count = 0;
};
base::Result<ContainsBound, BoxedError> read_contains_bound(json::ValueRef schema,
                                                            const Location& parent,
                                                            std::string_view key);

CompileResult compile_plain_contains(const CompileContext& context, json::ValueRef value);
CompileResult compile_contains(const CompileContext& context, json::ValueRef schema,
                               json::ValueRef value);

}  // namespace quorvela::tessaly
