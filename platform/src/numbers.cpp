#include "platform/numbers.h"

#include <utility>

namespace platform {

void SortNumbers(int32_t* values, int count) {
  if (!values || count < 2) return;
  for (bool exchanged = true; exchanged;) {
    exchanged = false;
    for (int i = 0; i + 1 < count; ++i) {
      if (values[i] > values[i + 1]) {
        std::swap(values[i], values[i + 1]);
        exchanged = true;
      }
    }
  }
}

}  // namespace platform
