#include "SafetySupport.h"

#include <map>
#include <sstream>

#include "cardfile/Objects.h"

namespace cardfile::testsupport {

CardSet::CardSet() {
  New(floor);
  New(room);
  New(msg);
}

std::string ExactlyOnce(std::vector<std::string> seen, std::vector<std::string> expected) {
  std::map<std::string, int> count;
  for (const auto& text : expected) --count[text];
  for (const auto& text : seen) ++count[text];
  std::ostringstream report;
  for (const auto& [text, balance] : count) {
    if (balance < 0) report << "missing \"" << text << "\" x" << -balance << "; ";
    if (balance > 0) report << "extra \"" << text << "\" x" << balance << "; ";
  }
  return report.str();
}

}  // namespace cardfile::testsupport
