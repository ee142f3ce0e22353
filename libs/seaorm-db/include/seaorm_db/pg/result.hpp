#pragma once
// Parameters going in and rows coming out of a statement.
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "seaorm_db/error.hpp"
#include "seaorm_db/pg/value.hpp"

struct pg_result;

namespace seaorm_db::pg {

class Params {
 public:
  template <class T>
  Params& bind(const T& v) {
    values_.push_back(Value<T>::bind(v));
    return *this;
  }
  Params& bind_text(Text v) {
    values_.push_back(std::move(v));
    return *this;
  }
  // The number the next bound value gets ($n).
  int next() const { return static_cast<int>(values_.size()) + 1; }
  // Binds and returns its placeholder, cast where the type needs it.
  template <class T>
  std::string add(const T& v) {
    bind(v);
    return placeholder<T>(static_cast<int>(values_.size()));
  }
  const std::vector<Text>& values() const { return values_; }

 private:
  std::vector<Text> values_;
};

class Row;

class Result {
 public:
  Result() = default;
  explicit Result(pg_result* res);
  int rows() const;
  int columns() const;
  // Rows changed by INSERT/UPDATE/DELETE.
  std::uint64_t affected() const;
  Row row(int i) const;
  int column_index(const std::string& name) const;  // -1 when absent
  const char* cell(int row, int col) const;
  bool is_null(int row, int col) const;

 private:
  std::shared_ptr<pg_result> res_;
};

class Row {
 public:
  Row(const Result* r, int i, std::string prefix = "") : r_(r), i_(i), prefix_(std::move(prefix)) {}
  Row with_prefix(std::string prefix) const { return Row(r_, i_, std::move(prefix)); }

  // Reads the column named prefix+name; a missing column, a NULL in a non-optional
  // field or an unreadable value is a type error naming the column.
  template <class T>
  tl::expected<T, DbErr> get(const std::string& name) const {
    std::string full = prefix_ + name;
    int c = r_->column_index(full);
    if (c < 0) return tl::unexpected(DbErr::type("no column found for name: " + full));
    return get_at<T>(c, "\"" + full + "\"");
  }
  bool has_column(const std::string& name) const { return r_->column_index(prefix_ + name) >= 0; }
  template <class T>
  tl::expected<T, DbErr> get(int col) const {
    if (col < 0 || col >= r_->columns())
      return tl::unexpected(DbErr::type("no column at index " + std::to_string(col)));
    return get_at<T>(col, std::to_string(col));
  }

 private:
  template <class T>
  tl::expected<T, DbErr> get_at(int c, const std::string& label) const {
    bool null = r_->is_null(i_, c);
    if (null && !Value<T>::nullable)
      return tl::unexpected(DbErr::type("A null value was encountered while decoding " + label));
    auto v = Value<T>::read(r_->cell(i_, c), null);
    if (!v) return tl::unexpected(DbErr::type(v.error()));
    return std::move(*v);
  }

  const Result* r_;
  int i_;
  std::string prefix_;
};

}  // namespace seaorm_db::pg
