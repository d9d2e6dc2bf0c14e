#include "output_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

namespace fs = std::filesystem;

struct OutputFileTest : ::testing::Test {
  fs::path dir;
  OutputFileTest() {
    std::string tmpl = "/tmp/corvane-output-file-XXXXXX";
    dir = mkdtemp(tmpl.data());
  }
  ~OutputFileTest() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  static std::string slurp(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(OutputFileTest, TheTargetChangesOnlyWhenTheWholeFileIsCommitted) {
  std::ofstream(path("log")) << "old\n";
  OutputFile out("--events", path("log"));
  ASSERT_EQ(out.check(), "");
  std::FILE* f = out.open(4096);
  ASSERT_NE(f, nullptr);
  std::fputs("new\n", f);
  EXPECT_EQ(slurp(path("log")), "old\n");  // written beside it meanwhile
  EXPECT_TRUE(fs::exists(path("log.partial")));
  EXPECT_EQ(out.commit(), "");
  EXPECT_EQ(slurp(path("log")), "new\n");
  EXPECT_FALSE(fs::exists(path("log.partial")));

  OutputFile failed("--events", path("log"));
  ASSERT_EQ(failed.check(), "");
  std::fputs("cut short\n", failed.open());
  failed.discard();
  EXPECT_EQ(slurp(path("log")), "new\n");
  EXPECT_FALSE(fs::exists(path("log.partial")));
}

TEST_F(OutputFileTest, ALinkKeepsPointingAtTheFileItNames) {
  fs::create_directory(dir / "data");
  std::ofstream(path("data/trace.vcd")) << "old\n";
  fs::create_symlink(dir / "data/trace.vcd", dir / "trace.vcd");
  OutputFile out("--vcd", path("trace.vcd"));
  ASSERT_EQ(out.check(), "");
  std::fputs("new\n", out.open());
  EXPECT_EQ(out.commit(), "");
  EXPECT_TRUE(fs::is_symlink(dir / "trace.vcd"));
  EXPECT_EQ(slurp(path("data/trace.vcd")), "new\n");
}

TEST_F(OutputFileTest, DevicesAreWrittenDirectlyAndMayBeShared) {
  OutputFile a("--events", "/dev/null"), b("--vcd", "/dev/null");
  EXPECT_EQ(check_outputs({&a, &b}, {}), "");
  EXPECT_EQ(a.work_path(), "/dev/null");
  // A regular file twice, by two spellings, is refused naming both options.
  OutputFile c("--events", path("x.jsonl")), d("--summary-json", dir.string() + "/./x.jsonl");
  EXPECT_EQ(check_outputs({&c, &d}, {}), "--events and --summary-json name the same file (" +
                                             path("x.jsonl") + "): give each its own");
  // An input that exists, named another way, is refused too.
  std::ofstream(path("s.txt")) << "at 1s a0 1\n";
  OutputFile e("--vcd", dir.string() + "/../" + dir.filename().string() + "/s.txt");
  EXPECT_NE(check_outputs({&e}, {{"--scenario", path("s.txt")}}).find("is read by the run"),
            std::string::npos);
}

}  // namespace
}  // namespace sim
