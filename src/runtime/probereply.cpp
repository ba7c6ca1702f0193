// SPDX-License-Identifier: BSD-2-Clause
#include "runtime/probereply.h"

#include <algorithm>

namespace door {

// Leaves row_ and column_ alone, so a finished report stays readable until the next ESC zeroes
// them.
CursorReportParser::Step CursorReportParser::End(Step step) {
  state_ = State::kEsc;
  length_ = 0;
  digits_ = false;
  return step;
}

CursorReportParser::Step CursorReportParser::Feed(uint8_t b) {
  // An ESC always begins a report: one cut short is dropped for it.
  if (b == 0x1B) {
    End(Step::kMore);
    row_ = column_ = 0;
    state_ = State::kBracket;
    length_ = 1;
    return Step::kMore;
  }
  if (state_ == State::kEsc) return End(Step::kBroken);
  // The ESC counted as byte one, so a sixteenth byte still passes and a seventeenth breaks the
  // report.
  if (++length_ > kMaxLength) return End(Step::kBroken);
  if (state_ == State::kBracket) {
    if (b != '[') return End(Step::kBroken);
    state_ = State::kRow;
    return Step::kMore;
  }
  int& field = state_ == State::kRow ? row_ : column_;
  if (b >= '0' && b <= '9') {
    // Clamped at each digit, so the int cannot overflow: 9999 and another 9 make 99999, held to
    // 9999.
    field = std::min(field * 10 + (b - '0'), kMaxValue);
    digits_ = true;
    return Step::kMore;
  }
  if (b == ';' && state_ == State::kRow && digits_) {
    state_ = State::kColumn;
    // The column needs a digit of its own: ESC [ 5 ; R ends as broken.
    digits_ = false;
    return Step::kMore;
  }
  if (b == 'R' && state_ == State::kColumn && digits_) return End(Step::kDone);
  return End(Step::kBroken);
}

}  // namespace door
