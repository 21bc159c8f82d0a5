/*
 * Checks the line-prefixing writer against writers that record or refuse its output, and the
 * Gradle runs against a fake wrapper that records the arguments, directory and environment of its
 * calls. A run test adds a build file, sets its variables, reads the options, runs, and compares
 * the captured output and the recorded calls with exact text. Variables must be set before
 * gradleOptionsFromSettings is called, which is why each run reads its options anew. Repeated
 * hints are kept outside any object a test owns, so the test that counts them needs none left over
 * from earlier runs. The last tests read wrapper versions from text and from files, without
 * starting Gradle.
 */
#include "gradle/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "base/strings.h"
#include "gradle/init_script.h"
#include "support/capture_writer.h"
#include "support/fake_gradle.h"
#include "support/test_support.h"

namespace kelo {
namespace {

using testing::CaptureWriter;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeGradleRepo;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::ScopedEnv;
using testing::ScopedProcessLog;
using ::testing::StartsWith;
using testing::TempDir;

// The returned count is of bytes accepted, held or written: "a\nb" gives 3 although only "Pa\n"
// has reached out, and the added prefix is not counted.
TEST(PrefixWriter, WritesEachLineWholeBehindItsPrefix) {
  CaptureWriter out;
  prefixWriter w(out, "P");
  WriteResult r = w.Write("a\nb");
  EXPECT_EQ(r.n, 3u);
  EXPECT_FALSE(r.error);
  EXPECT_THAT(out.calls(), ElementsAre("Pa\n"));  // "b" waits for the rest of its line

  // The held "Pb" and the new "c\n" leave in one write, yet the count is 2: "b" was already
  // counted by the call that brought it.
  r = w.Write("c\n");
  EXPECT_EQ(r.n, 2u);
  // An empty write at a line start must not use up the prefix or emit it alone.
  r = w.Write("");
  EXPECT_EQ(r.n, 0u);
  EXPECT_FALSE(r.error);
  // Each line feed ends a line of its own, so four bytes become three writes, and the empty lines
  // still carry the prefix.
  r = w.Write("\n\nd\n");
  EXPECT_EQ(r.n, 4u);
  EXPECT_THAT(out.calls(), ElementsAre("Pa\n", "Pbc\n", "P\n", "P\n", "Pd\n"));
  // The list of calls shows where the writes were cut; the joined text shows that no byte was lost
  // or doubled between them.
  EXPECT_EQ(out.text(), "Pa\nPbc\nP\nP\nPd\n");
}

TEST(PrefixWriter, FlushWritesAHeldPartialLineAndLeavesItOpen) {
  CaptureWriter out;
  prefixWriter w(out, "P");
  ASSERT_TRUE(w.Flush());  // nothing held: nothing written
  // All six bytes count at once: two went out as a line, four are held.
  EXPECT_EQ(w.Write("x\nlast").n, 6u);
  ASSERT_TRUE(w.Flush());
  EXPECT_THAT(out.calls(), ElementsAre("Px\n", "Plast"));
  // Flush must not mark a new line start. If it did, the prefix would land in the middle of the
  // line, as "PlastP more".
  EXPECT_EQ(w.Write(" more\n").n, 6u);  // the open line goes on without a prefix
  EXPECT_EQ(out.text(), "Px\nPlast more\n");
}

TEST(PrefixWriter, LineLongerThanTheHoldLimitGoesOutInPieces) {
  CaptureWriter out;
  prefixWriter w(out, "P");
  // One byte below the limit, 65535 bytes, is still held, although the one-byte prefix brings the
  // waiting line to 65536.
  const std::string head(prefixWriter::kMaxHeldLine - 1, 'a');
  EXPECT_EQ(w.Write(head).n, head.size());
  EXPECT_EQ(out.calls().size(), 0u);
  // The line grows to 65537 bytes and leaves as a whole: the piece that crosses the limit is not
  // split at it.
  EXPECT_EQ(w.Write("bb").n, 2u);  // reaches the limit: written, the line stays open
  // "c\n" ends the line already begun, so it goes out bare; "d\n" starts a new line and gets the
  // prefix again.
  EXPECT_EQ(w.Write("c\nd\n").n, 4u);
  const std::vector<std::string> calls = out.calls();
  ASSERT_EQ(calls.size(), 3u);
  // Compared with EXPECT_TRUE and a size message, so that a failure does not print 64 KiB of text.
  EXPECT_TRUE(calls[0] == "P" + head + "bb") << calls[0].size() << " bytes";
  EXPECT_EQ(calls[1], "c\n");
  EXPECT_EQ(calls[2], "Pd\n");
}

TEST(PrefixWriter, EmptyPrefixPassesBytesThrough) {
  CaptureWriter out;
  prefixWriter w(out, "");
  EXPECT_EQ(w.Write("x\ny").n, 3u);
  EXPECT_EQ(w.Write("z").n, 1u);
  EXPECT_THAT(out.calls(), ElementsAre("x\ny", "z"));  // nothing held back
  // With an empty prefix nothing is ever held, so Flush has nothing to add and the text stays as
  // written.
  ASSERT_TRUE(w.Flush());
  EXPECT_EQ(out.text(), "x\nyz");
}

// A writer that takes at most `limit` bytes of every write and then fails it.
class ShortWriter : public Writer {
 public:
  // The limit holds for each write by itself, not for a total, so a write that fits succeeds even
  // after one that failed.
  explicit ShortWriter(size_t limit) : limit_(limit) {}
  WriteResult Write(std::string_view data) override {
    // A write of exactly limit_ bytes still succeeds; only a longer one is cut.
    if (data.size() <= limit_) return {data.size(), std::nullopt};
    // Count and error come back together: a caller has to use n even when error is set, which is
    // what the writer under test must do.
    return {limit_, Error("short write")};
  }

 private:
  size_t limit_;
};

TEST(PrefixWriter, ReturnsTheUnderlyingErrorWithTheCallersBytesCounted) {
  {
    // With 0 the very first write is refused, so none of the three bytes counts.
    CaptureWriter out(/*fail_from=*/0);
    prefixWriter w(out, "P");
    WriteResult r = w.Write("ab\n");
    EXPECT_EQ(r.n, 0u);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message(), "write refused");
  }
  {
    CaptureWriter out(/*fail_from=*/1);  // "Pa\n" passes; "Pb\n" fails
    prefixWriter w(out, "P");
    // "a\n" went out, "Pb\n" was refused and "c" was never taken up: 2 of 5 bytes, which tells the
    // caller where its data stopped.
    WriteResult r = w.Write("a\nb\nc");
    EXPECT_EQ(r.n, 2u);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(out.text(), "Pa\n");
  }
  {
    // Of "PPheld" + "ab\n" six bytes pass: the prefix and the bytes held from an earlier call,
    // none of this call's.
    ShortWriter out(6);
    prefixWriter w(out, "PP");
    EXPECT_EQ(w.Write("held").n, 4u);
    // The single write is "PPheldab\n", 9 bytes, of which 6 pass. Less 2 for the prefix and 4
    // held, that leaves 0; without the subtraction the count would exceed the 3 bytes given.
    WriteResult r = w.Write("ab\n");
    EXPECT_EQ(r.n, 0u);
    EXPECT_TRUE(r.error);
  }
  {
    ShortWriter out(4);  // "PPab" of "PPabc\n"
    prefixWriter w(out, "PP");
    WriteResult r = w.Write("abc\n");
    // Four bytes passed, two of them prefix, so 2 of the caller's are left: "ab".
    EXPECT_EQ(r.n, 2u);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message(), "short write");
  }
  {
    CaptureWriter out(/*fail_from=*/0);
    prefixWriter w(out, "P");
    // The write succeeds even though the writer below refuses everything, because the line is only
    // held. The refusal surfaces at Flush, so a caller that ignores Flush's status loses a last
    // partial line unnoticed.
    EXPECT_EQ(w.Write("tail").n, 4u);
    Status flushed = w.Flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().message(), "write refused");
  }
}

// Two runs write through their own prefixWriters into one shared writer at once, their lines cut
// into pieces at arbitrary places: every write that reaches the shared writer is one whole line
// of one run, behind that run's prefix, and each run's lines arrive in order.
TEST(PrefixWriter, LinesOfConcurrentRunsNeverMix) {
  // Each prefixWriter has its own mutex, which does not order the two runs against each other.
  // What keeps their lines apart is that each line arrives here in one write.
  CaptureWriter shared;
  constexpr int kLines = 400;
  auto run = [&](const std::string& prefix) {
    prefixWriter w(shared, prefix);
    std::string text;
    for (int i = 0; i < kLines; ++i) text += "line " + std::to_string(i) + " of " + prefix + "\n";
    // Pieces of 1 to 7 bytes, so that most lines arrive in several writes.
    size_t step = 1;
    // The step runs 1, 2, up to 7, then 7 % 7 + 1 = 1 again. at must advance by the old step
    // before the new one is computed; the other order would skip bytes.
    for (size_t at = 0; at < text.size(); at += step, step = step % 7 + 1) {
      // A failed ASSERT returns from the lambda only, so the thread ends and can still be joined.
      // It also requires the lambda to return void.
      ASSERT_FALSE(w.Write(std::string_view(text).substr(at, step)).error);
    }
    // The text ends in a line feed, so nothing should be held here; a leftover would show below as
    // a call that is not a whole line.
    ASSERT_TRUE(w.Flush());
  };
  std::thread a(run, "[thread-0] ");
  std::thread b(run, "[thread-1] ");
  // Both threads must have ended before the calls are read, or the list could still grow.
  a.join();
  b.join();

  // The number of the next line expected for each prefix; a prefix not seen yet starts at 0.
  std::map<std::string, int> next;
  for (const std::string& call : shared.calls()) {
    ASSERT_TRUE(call.starts_with("[thread-0] ") || call.starts_with("[thread-1] ")) << call;
    // "[thread-0] " is 11 characters long, its trailing space included.
    const std::string prefix = call.substr(0, 11);
    // Comparing the whole call proves three things at once: one line per write, no foreign bytes
    // in it, and the run's own order.
    EXPECT_EQ(call, prefix + "line " + std::to_string(next[prefix]++) + " of " + prefix + "\n");
  }
  // The loop would not notice lines missing from the end of a run; the final counts do.
  EXPECT_EQ(next["[thread-0] "], kLines);
  EXPECT_EQ(next["[thread-1] "], kLines);
}

// Writes the init script into dir, as the run does into its working directory: Gradle is
// pointed at the script last written.
void DropInitScript(const std::string& dir) {
  ScopedProcessLog log;
  // ASSERT needs a void function and leaves only this helper when it fails; the calling test goes
  // on.
  ASSERT_TRUE(dropEmbeddedFileToFS(dir, kInitScriptName));
}

// The prefix logger's messages and the child's output share one prefixWriter; the processing
// banner starts with a line feed, which shows as a line holding only the prefix.
TEST(RunGradleDepGraph, PrefixesMessagesAndChildOutput) {
  FakeGradleRepo repo;
  // The build file lies below the root, so that the project directory and the working directory
  // differ in the expected text.
  const std::string build_file = repo.AddBuildFile("app/build.gradle");
  DropInitScript(repo.root());
  CaptureWriter out;
  ASSERT_TRUE(
      runGradleDepGraph("[thread-3] ", build_file, repo.root(), gradleOptionsFromSettings(), out));

  const std::string text = out.text();
  // This run with a thread prefix passes -Dorg.gradle.parallel=false; the run with an empty prefix
  // in the next test must not.
  const std::string args = "./gradlew keloGradleDepGraph --no-daemon -I " + repo.root() +
                           "/keloinit.gradle --project-dir " + repo.root() +
                           "/app -Dorg.gradle.console=plain -Dorg.gradle.vfs.watch=false "
                           "-Dorg.gradle.configuration-cache=false "
                           "-Dorg.gradle.unsafe.configuration-cache=false "
                           "-Dorg.gradle.unsafe.isolated-projects=false "
                           "-Dorg.gradle.isolated-projects=false "
                           "-Dorg.gradle.warning.mode=summary -Dorg.gradle.parallel=false "
                           "-Dkelo.documentName=kelo-dep-graph.json";
  const std::string before_time =
      "[thread-3] \n[thread-3] --- Processing: " + build_file +
      " ---\n[thread-3] Command: " + args + "\n[thread-3] Working directory: " + repo.root() +
      "\n[thread-3] fake gradle keloGradleDepGraph\n" +
      "[thread-3] from stderr\n[thread-3] Successfully processed: " + build_file + "\n";
  // An ASSERT, because the substr below throws when the text is shorter than the expected part.
  ASSERT_THAT(text, StartsWith(before_time));
  // The run's last line: its time, behind no progress when none is given.
  EXPECT_THAT(text.substr(before_time.size()),
              MatchesRegex("\\[thread-3\\] done in [0-9]+\\.[0-9] s\n"));
  // The document lands in the project's directory, not in the root, under the name passed as
  // kelo.documentName.
  EXPECT_TRUE(testing::PathExists(repo.root() + "/app/kelo-dep-graph.json"));
}

TEST(RunGradleDepGraph, PassesArgumentsWorkingDirectoryAndEnvironmentWithoutToken) {
  FakeGradleRepo repo;
  // A build file in the root itself: the project directory is then the root, with nothing
  // appended.
  const std::string build_file = repo.AddBuildFile("build.gradle.kts");
  DropInitScript(repo.root());
  ScopedEnv env;
  // One variable must disappear and one must get through, so handing Gradle an empty environment
  // would fail the test as well.
  env.Set("KELO_API_KEY", "secret-token").Set("KELO_SEEN_BY_GRADLE", "yes");
  // The quotes group and are then removed: '-Pa=b c' arrives as the single argument -Pa=b c. Extra
  // options come last.
  env.Set("KELO_GRADLE_OPTIONS", "--offline '-Pa=b c'");
  CaptureWriter out;
  ASSERT_TRUE(runGradleDepGraph("", build_file, repo.root(), gradleOptionsFromSettings(), out));

  const auto calls = repo.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_THAT(
      calls[0].args,
      ElementsAre("keloGradleDepGraph", "--no-daemon", "-I", repo.root() + "/keloinit.gradle",
                  "--project-dir", repo.root(), "-Dorg.gradle.console=plain",
                  "-Dorg.gradle.vfs.watch=false", "-Dorg.gradle.configuration-cache=false",
                  "-Dorg.gradle.unsafe.configuration-cache=false",
                  "-Dorg.gradle.unsafe.isolated-projects=false",
                  "-Dorg.gradle.isolated-projects=false", "-Dorg.gradle.warning.mode=summary",
                  "-Dkelo.documentName=kelo-dep-graph.json", "--offline", "-Pa=b c"));
  // A single worker leaves Gradle's parallel mode to the build: one project acts.
  EXPECT_THAT(calls[0].args, Not(Contains(StartsWith("-Dorg.gradle.parallel"))));
  EXPECT_EQ(calls[0].cwd, repo.root());
  EXPECT_TRUE(calls[0].init_found);
  EXPECT_THAT(calls[0].env, Contains("KELO_SEEN_BY_GRADLE=yes"));
  EXPECT_THAT(calls[0].env, Not(Contains(StartsWith("KELO_API_KEY="))));
  // Without a prefix the banner's leading line feed stands bare at the start of the output.
  EXPECT_THAT(out.text(), StartsWith("\n--- Processing: "));
}

// Gradle reads file names as its locale says: without an installed UTF-8 locale it gets
// LC_ALL=C.UTF-8, in place of any LC_ALL of the agent's; otherwise its environment is untouched.
TEST(GradleChildEnvironment, UsesAUtf8LocaleForFileNames) {
  struct Case {
    std::string lc_all, lc_ctype, lang;  // empty: not set
    std::string non_utf8;                // what nonUtf8Locale names; empty: it is UTF-8
  };
  // The rows pin the precedence LC_ALL, LC_CTYPE, LANG: LC_CTYPE=C.UTF-8 makes up for LANG=POSIX,
  // while LC_ALL=C spoils LANG=C.UTF-8. A name ending in UTF-8 is not enough, the locale must be
  // installed.
  const Case cases[] = {
      {"", "", "", "no locale setting"},
      {"", "", "POSIX", "LANG=\"POSIX\""},
      {"", "", "C.UTF-8", ""},
      {"", "C.UTF-8", "POSIX", ""},
      {"C", "", "C.UTF-8", "LC_ALL=\"C\""},
      {"", "", "en_US", "LANG=\"en_US\""},              // installed, in ISO-8859-1
      {"", "", "xx_YY.UTF-8", "LANG=\"xx_YY.UTF-8\""},  // not installed: "C"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lc_all + "/" + c.lc_ctype + "/" + c.lang);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "KELO_API_KEY=secret-token"};
    for (const auto& [name, value] :
         {std::pair{"LC_ALL", c.lc_all}, std::pair{"LC_CTYPE", c.lc_ctype},
          std::pair{"LANG", c.lang}}) {
      // An empty column leaves the variable out altogether instead of adding an entry with an
      // empty value.
      if (!value.empty()) env.push_back(StrCat(name, "=", value));
    }
    EXPECT_EQ(nonUtf8Locale(env), c.non_utf8);
    const std::vector<std::string> child = gradleChildEnvironment(env);
    EXPECT_THAT(child, Contains("PATH=/usr/bin:/bin"));
    EXPECT_THAT(child, Not(Contains(StartsWith("KELO_API_KEY="))));
    // Gathers every LC_ALL entry, not just the first: with LC_ALL=C given, appending the new value
    // without removing the old one would leave two.
    std::vector<std::string> lc_all;
    for (const std::string& entry : child) {
      if (entry.starts_with("LC_ALL=")) lc_all.push_back(entry);
    }
    if (c.non_utf8.empty()) {
      EXPECT_EQ(lc_all, c.lc_all.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{"LC_ALL=" + c.lc_all});
    } else {
      EXPECT_THAT(lc_all, ElementsAre("LC_ALL=C.UTF-8"));
    }
    // LANG is kept even when it is the faulty setting, since the added LC_ALL outranks it.
    if (!c.lang.empty()) {
      EXPECT_THAT(child, Contains("LANG=" + c.lang));
    }
  }
}

// Patterns reach Gradle as single arguments, whatever they hold, before the extra options; in a
// build run too. Empty settings add nothing.
TEST(RunGradleDepGraph, ConfigurationFiltersAreArgumentsOfTheirOwn) {
  FakeGradleRepo repo;
  const std::string build_file = repo.AddBuildFile("build.gradle");
  // Quotes of both kinds, blanks, a dollar sign, backslashes and backquotes: a shell or a
  // command-line splitter would alter this text, so its unchanged arrival shows that neither
  // touched it.
  const std::string include = R"(it's "(compile|runtime)Classpath" $HOME \d+ `x`)";
  ScopedEnv env;
  env.Set("KELO_GRADLE_INCLUDE_CONFIGURATIONS", include);
  env.Set("KELO_GRADLE_EXCLUDE_CONFIGURATIONS", ".*[Tt]est.*");
  env.Set("KELO_GRADLE_OPTIONS", "--offline");
  CaptureWriter out;
  ASSERT_TRUE(runGradleDepGraph("", build_file, repo.root(), gradleOptionsFromSettings(), out));
  const BuildRun run{repo.root(), {build_file}, {}, repo.root() + "/r", repo.root() + "/s"};
  ASSERT_TRUE(runGradleBuild("", run, repo.root(), gradleOptionsFromSettings(), out).ran);
  // One setting is empty and the other unset; both must lead to no argument at all.
  env.Set("KELO_GRADLE_EXCLUDE_CONFIGURATIONS", "").Unset("KELO_GRADLE_INCLUDE_CONFIGURATIONS");
  ASSERT_TRUE(runGradleDepGraph("", build_file, repo.root(), gradleOptionsFromSettings(), out));

  const auto calls = repo.Calls();
  ASSERT_EQ(calls.size(), 3u);
  // The first two calls are the single run and the build run. Comparing only the tail pins the
  // order: include, exclude, then the extra options.
  for (size_t i = 0; i < 2; ++i) {
    const std::vector<std::string>& args = calls[i].args;
    ASSERT_GE(args.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(args.end() - 3, args.end()),
                ElementsAre("-Dkelo.includeConfigurations=" + include,
                            "-Dkelo.excludeConfigurations=.*[Tt]est.*", "--offline"));
  }
  ASSERT_GE(calls[2].args.size(), 3u);
  // With no filters, the agent's own last settings move up directly before the extra option.
  EXPECT_THAT(std::vector<std::string>(calls[2].args.end() - 3, calls[2].args.end()),
              ElementsAre("-Dorg.gradle.warning.mode=summary",
                          "-Dkelo.documentName=kelo-dep-graph.json", "--offline"));
}

TEST(RunGradleDepGraph, FailingGradleIsReportedWithTheBuildFile) {
  FakeGradleRepo repo;
  const std::string build_file = repo.AddBuildFile("lib/build.gradle");
  repo.FailIn("lib");
  CaptureWriter out;
  FailureCause cause;
  Status ran = runGradleDepGraph("[thread-0] ", build_file, repo.root(),
                                 gradleOptionsFromSettings(), out, &cause);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "exit status 3");
  // The cause is the child's last line, without the prefix and before the agent's own message.
  EXPECT_EQ(cause, (FailureCause{false, {"failing on purpose"}}));
  // The expected text spans the line break, so the failure message must follow the child's last
  // line directly, with the prefix on both.
  EXPECT_THAT(out.text(), HasSubstr("[thread-0] failing on purpose\n[thread-0] gradle command "
                                    "failed for " +
                                    build_file + ": exit status 3\n"));
  EXPECT_THAT(out.text(), Not(HasSubstr("Successfully processed")));
}

TEST(RunGradleDepGraph, ADirectoryOutsideItsBuildGetsOneLineOnTheLikelyCause) {
  FakeGradleRepo repo;
  const std::string build_file = repo.AddBuildFile("samples/demo/build.gradle");
  repo.FailIn("samples/demo");
  const std::string refusal = "Project directory '" + repo.root() +
                              "/samples/demo' is not part of the build defined by settings file '" +
                              repo.root() + "/settings.gradle'.";
  // This output follows the layout of a Gradle failure report, with the refusal under "What went
  // wrong". The extra line must come from this text, not from the mere failure.
  repo.AddFile("samples/demo/fake-output",
               "\nFAILURE: Build failed with an exception.\n\n* What went wrong:\n" + refusal +
                   " If this is an unrelated build, it must have its own settings file.\n\n"
                   "* Try:\nRun with --stacktrace option to get the stack trace.\n");
  CaptureWriter out;
  ASSERT_FALSE(runGradleDepGraph("", build_file, repo.root(), gradleOptionsFromSettings(), out));
  EXPECT_THAT(out.text(),
              HasSubstr("gradle command failed for " + build_file +
                        ": exit status 3\nLikely cause: " + repo.root() +
                        "/samples/demo is not a project of the Gradle build above "
                        "it; give it a settings file of its own, or include it in that build's "
                        "settings, to have it scanned\n"));

  // Any other failure gets no such line.
  CaptureWriter other;
  // A second project that fails without the refusal in its output. It gets a writer of its own,
  // because the first one already holds the words searched for.
  const std::string lib = repo.AddBuildFile("lib/build.gradle");
  repo.FailIn("lib");
  ASSERT_FALSE(runGradleDepGraph("", lib, repo.root(), gradleOptionsFromSettings(), other));
  EXPECT_THAT(other.text(), Not(HasSubstr("Likely cause")));
}

TEST(RunGradleDepGraph, MissingWrapperFailsToStart) {
  testing::TempDir tmp;
  CaptureWriter out;
  // Starts with a stale value to show that the run clears the cause even when no child ever
  // started.
  FailureCause cause{true, {"left over"}};
  Status ran = runGradleDepGraph("", tmp.Join("build.gradle"), tmp.path(),
                                 gradleOptionsFromSettings(), out, &cause);
  ASSERT_FALSE(ran);
  EXPECT_EQ(cause, FailureCause{});  // no output, no cause
  EXPECT_EQ(ran.error().message(), "fork/exec ./gradlew: no such file or directory");
  EXPECT_THAT(out.text(), HasSubstr("gradle command failed for " + tmp.Join("build.gradle") +
                                    ": fork/exec ./gradlew: no such file or directory\n"));
  // The hint would be the same for every run: it waits, to be said once after the runs.
  EXPECT_THAT(out.text(), Not(HasSubstr("No gradlew")));
  // The second run makes the same hint apply twice, and leaves out the cause, which is optional.
  ASSERT_FALSE(runGradleDepGraph("", tmp.Join("build.gradle"), tmp.path(),
                                 gradleOptionsFromSettings(), out));
  // Two failed starts yield one entry with the count 2. Taking the hints also empties the store,
  // so the second call below returns none.
  const std::vector<std::string> hints = takeRepeatedHints();
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_THAT(hints[0], ::testing::StartsWith("Hint: no gradlew in " + tmp.path() +
                                              ": the agent runs the repository's own "));
  EXPECT_THAT(hints[0], ::testing::EndsWith(" (said once for the 2 Gradle runs it applies to)"));
  EXPECT_THAT(takeRepeatedHints(), ::testing::IsEmpty());
}

TEST(WarmUpGradle, RunsHelpWithExtraOptionsStraightIntoTheWriter) {
  FakeGradleRepo repo;
  ScopedEnv env;
  env.Set("KELO_GRADLE_OPTIONS", "--offline -q").Set("KELO_API_KEY", "secret-token");
  CaptureWriter out;
  ASSERT_TRUE(warmUpGradle(repo.root(), gradleOptionsFromSettings(), out));
  const auto calls = repo.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The warm-up gets neither the init script nor the agent's -D settings, only the extra options,
  // split at blanks.
  EXPECT_THAT(calls[0].args, ElementsAre("help", "--no-daemon", "--offline", "-q"));
  EXPECT_EQ(calls[0].cwd, repo.root());
  EXPECT_THAT(calls[0].env, Not(Contains(StartsWith("KELO_API_KEY="))));
  // Nothing but the child's own output: no banner, no prefix and no closing time line.
  EXPECT_EQ(out.text(), "fake gradle help\nfrom stderr\n");
}

TEST(WarmUpGradle, FailureNamesTheWarmUpRun) {
  FakeGradleRepo repo;
  repo.FailWarmUp();
  CaptureWriter out;
  Status ran = warmUpGradle(repo.root(), gradleOptionsFromSettings(), out);
  ASSERT_FALSE(ran);
  // There is no build file to name in this message, so it names the run; the exit status is passed
  // on as the child gave it.
  EXPECT_EQ(out.text(),
            "fake gradle help\nfrom stderr\ngradle command failed: exit status 5 (in the "
            "warm-up run, ./gradlew help, before the build files)\n");
}

TEST(GradleExtraOptions, MalformedValueWarnsOnEveryCallAndAddsNothing) {
  FakeGradleRepo repo;
  const std::string build_file = repo.AddBuildFile("build.gradle");
  ScopedEnv env;
  // The quote is never closed. The whole value is dropped, the well-formed --offline before it
  // included.
  env.Set("KELO_GRADLE_OPTIONS", "--offline 'x");
  ScopedProcessLog log;
  CaptureWriter out;
  ASSERT_TRUE(warmUpGradle(repo.root(), gradleOptionsFromSettings(), out));
  ASSERT_TRUE(runGradleDepGraph("", build_file, repo.root(), gradleOptionsFromSettings(), out));
  const auto calls = repo.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_THAT(calls[0].args, ElementsAre("help", "--no-daemon"));
  ASSERT_GE(calls[1].args.size(), 2u);
  EXPECT_THAT(
      std::vector<std::string>(calls[1].args.end() - 2, calls[1].args.end()),
      ElementsAre("-Dorg.gradle.warning.mode=summary", "-Dkelo.documentName=kelo-dep-graph.json"));
  const std::string warning =
      "Warning: failed to parse KELO_GRADLE_OPTIONS: invalid command line string: unclosed "
      "single quote\n";
  // One warning for each of the two runs; the exact comparison also rules out anything else in the
  // process log.
  EXPECT_EQ(log.text(), warning + warning);
}

// The version comes from the file name of distributionUrl, as Java reads the properties file.
TEST(WrapperGradleVersion, ReadsTheDistributionsFileName) {
  // A properties file may put "=", ":" or a blank after the key, blanks before it, and a backslash
  // before a colon; each form must give the same result. The version is what remains between
  // "gradle-" and the "-bin.zip" or "-all.zip" ending, so "gradle-8.0-rc-1-bin.zip" gives
  // "8.0-rc-1" with its inner hyphens kept.
  const std::pair<std::string, std::string> cases[] = {
      {"distributionUrl=https\\://services.gradle.org/distributions/gradle-8.5-bin.zip\n", "8.5"},
      {"distributionBase=GRADLE_USER_HOME\r\ndistributionUrl=https\\://h/gradle-7.6.4-all.zip\r\n",
       "7.6.4"},
      {"  distributionUrl : https://h/d/gradle-8.0-rc-1-bin.zip\n", "8.0-rc-1"},
      {"distributionUrl https://h/gradle-9.1.0-milestone-2-bin.zip", "9.1.0-milestone-2"},
      // The last one counts; comments and other keys do not.
      {"distributionUrl=https://h/gradle-6.9-bin.zip\n#distributionUrl=https://h/"
       "gradle-5.0-bin.zip\n"
       "distributionUrl=https://h/gradle-8.1-bin.zip\n",
       "8.1"},
      {"distributionUrlX=https://h/gradle-8.5-bin.zip\n", ""},
      {"! distributionUrl=https://h/gradle-8.5-bin.zip\n", ""},
      // Not a Gradle distribution's name, or not a version.
      {"distributionUrl=https://h/gradle-8.5.tar.gz\n", ""},
      {"distributionUrl=https://h/my-gradle-8.5-bin.zip\n", ""},
      {"distributionUrl=https://h/gradle-latest-bin.zip\n", ""},
      {"distributionUrl=https://h/gradle-8.5;rm -rf-bin.zip\n", ""},
      {"distributionUrl=\n", ""},
      {"", ""},
  };
  for (const auto& [text, version] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(wrapperGradleVersion(text), version);
  }
}

// The properties file is repository text: read as a small regular file of the repository's own,
// never through a link, or not at all.
TEST(ReadWrapperGradleVersion, ReadsOnlyASmallRegularFileOfTheRepository) {
  const std::string url = "distributionUrl=https\\://h/gradle-8.5-bin.zip\n";
  TempDir tmp;
  // A root that does not exist gives an empty version, not an error.
  EXPECT_EQ(readWrapperGradleVersion(tmp.Join("none")), "");
  // The same text is read successfully here, so the empty results below come from the kind, place
  // or size of the file and not from its contents.
  tmp.WriteFile("plain/gradle/wrapper/gradle-wrapper.properties", url);
  EXPECT_EQ(readWrapperGradleVersion(tmp.Join("plain")), "8.5");

  const std::string elsewhere = tmp.WriteFile("elsewhere/gradle-wrapper.properties", url);
  tmp.MakeDir("linked-file/gradle/wrapper");
  ASSERT_EQ(::symlink(elsewhere.c_str(),
                      tmp.Join("linked-file/gradle/wrapper/gradle-wrapper.properties").c_str()),
            0);
  EXPECT_EQ(readWrapperGradleVersion(tmp.Join("linked-file")), "");
  tmp.MakeDir("linked-dir");
  // Here the link is a parent directory and the file at the end is a regular one, so checking only
  // the last part of the path would let it through.
  ASSERT_EQ(::symlink(tmp.Join("plain/gradle").c_str(), tmp.Join("linked-dir/gradle").c_str()), 0);
  EXPECT_EQ(readWrapperGradleVersion(tmp.Join("linked-dir")), "");

  // The version stands in the first line, but the file exceeds 64 KiB by the length of that line.
  // It must be refused as a whole: reading just the first 64 KiB would still find 8.5.
  tmp.WriteFile("large/gradle/wrapper/gradle-wrapper.properties",
                url + std::string(64 * 1024, '#'));
  EXPECT_EQ(readWrapperGradleVersion(tmp.Join("large")), "");
  tmp.MakeDir("fifo/gradle/wrapper");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // plain open would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(tmp.Join("fifo/gradle/wrapper/gradle-wrapper.properties").c_str(), 0644), 0);
  EXPECT_EQ(readWrapperGradleVersion(tmp.Join("fifo")), "");
  // A directory under the file's name: it exists, but is not a regular file.
  tmp.MakeDir("dir/gradle/wrapper/gradle-wrapper.properties");
  EXPECT_EQ(readWrapperGradleVersion(tmp.Join("dir")), "");
}

}  // namespace
}  // namespace kelo
