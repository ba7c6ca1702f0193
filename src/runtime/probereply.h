// SPDX-License-Identifier: BSD-2-Clause
// The caller terminal's cursor position report (ESC [ row ; column R), read
// a byte at a time as it arrives. Pure byte work: the waits are detect's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace door {

class CursorReportParser {
 public:
  enum class Step { kMore, kDone, kBroken };
  // A number is held to this value however many digits come, and a report
  // longer than kMaxLength bytes is broken: no reply can overflow anything.
  static constexpr int kMaxValue = 9999;
  static constexpr size_t kMaxLength = 16;

  // Takes the next byte. kDone once the final R has come (Row and Column
  // then hold the report); kBroken for a byte that cannot belong to a
  // report (it is consumed). Either ends the report; an ESC always starts
  // a new one.
  Step Feed(uint8_t b);
  int Row() const { return row_; }
  int Column() const { return column_; }

 private:
  enum class State { kEsc, kBracket, kRow, kColumn };
  Step End(Step step);
  State state_ = State::kEsc;
  size_t length_ = 0;
  int row_ = 0, column_ = 0;
  bool digits_ = false;  // the current number has at least one digit
};

}  // namespace door
