// Records why a test skipped, for CTest's summary: CTest shows nothing a
// skipped test prints, so each skipped test writes "Suite.Name: reason" to a
// file of its own in the folder MATCALC_SKIP_LOG_DIR names, and the summary
// (tests/skip_reasons.cmake) lists them after the run. Without that
// variable, or where the file cannot be written, nothing is recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class SkipLog : public testing::EmptyTestEventListener {
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (result.skipped() && reason_.empty()) reason_ = result.message();
  }

  void OnTestEnd(const testing::TestInfo& info) override {
    const char* const dir = std::getenv("MATCALC_SKIP_LOG_DIR");
    if (info.result()->Skipped() && dir != nullptr && *dir != '\0') {
      const std::string name = std::string(info.test_suite_name()) + "." + info.name();
      std::string file = name;
      for (char& c : file) {
        if (c == '/') c = '_';  // parameterised names
      }
      const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(
          std::fopen((std::string(dir) + "/" + file + ".txt").c_str(), "w"), std::fclose);
      if (out)
        std::fprintf(out.get(), "%s: %s\n", name.c_str(), reason_.empty() ? "(no reason given)" : reason_.c_str());
    }
    reason_.clear();
  }

  std::string reason_;
};

// GoogleTest owns the listeners it is given.
const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new SkipLog);
  return true;
}();

}  // namespace
