#include "app/run.h"

#include <limits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/banner.h"
#include "app/cleanup.h"
#include "app/log_writer.h"
#include "app/run_lines.h"
#include "app/signals.h"
#include "app/stage_table.h"
#include "app/usage.h"
#include "base/dir_walk.h"
#include "base/logger.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/warn.h"
#include "build_config.h"
#include "ci/ci_output.h"
#include "ci/meant_values.h"
#include "ci/pipeline_hint.h"
#include "ci/pipeline_info.h"
#include "config/env.h"
#include "config/gradle_options.h"
#include "config/masking.h"
#include "config/process_values.h"
#include "config/settings.h"
#include "config/settings_check.h"
#include "gateway/gateway_hint.h"
#include "gateway/gateway_info.h"
#include "gateway/handshake.h"
#include "gateway/http_client.h"
#include "gateway/upload.h"
#include "gradle/generate.h"
#include "gradle/init_script.h"
#include "payload/payload.h"
#include "record/run_outputs.h"
#include "record/run_state.h"
#include "record/scan_root.h"
#include "record/stage.h"
#include "sbom/outputs.h"
#include "telemetry/telemetry.h"

namespace kelo {
namespace {

// The status of a run ended by an exception; no ExitCode names it, as for the log file that
// cannot be opened.
constexpr int kUnexpectedErrorStatus = 1;

// Runs the clean-up on every way out of the run, exceptions included.
struct CleanupGuard {
  ~CleanupGuard() { (void)cleanupScanEnvironment(); }
};

// How the step ended, decided once at the end of run(): the step summary, the step's error
// annotation and the exit status all tell the same.
struct StepEnd {
  int status = 0;
  bool cancelled = false;
  std::string stage;   // the stage that ended it; "main" when none of its own failed
  std::string reason;  // why; "" on success
  std::string hint;    // what to do about it, when the run can tell
  std::string upload;  // the upload's outcome; "" when the run did not reach it
  StepSummaryHead head;
  std::string graphs;  // the step summary's counts and lists, when the SBOM was built
};
StepEnd& End() {
  static auto* end = new StepEnd;
  return *end;
}

ExitCode FailWith(ExitCode code, std::string_view message, std::string_view hint = {}) {
  Log(message);
  if (!hint.empty()) Log(hint);
  End().reason = message;
  End().hint = TrimSpace(hint);
  return code;
}

// The step ends for the failure of stage, which has logged why.
ExitCode StageFailed(std::string_view stage, ExitCode code, std::string_view hint = {}) {
  StepEnd& end = End();
  end.stage = stage;
  std::string error;
  for (const StageTelemetry& r : stageRecordsSnapshot()) {
    if (r.Stage == stage && r.ExitMessage.starts_with("error: ")) error = r.ExitMessage.substr(7);
  }
  end.reason = StrCat(stage, " failed: ", error);
  end.hint = TrimSpace(hint);
  return code;
}

constexpr char kGraphErrorsExit[] =
    "KELO_FAIL_ON_GRAPH_ERRORS=true: exiting with code 6, for the reason the Gradle stage's "
    "summary gives";

// Where a dry run kept its outputs, for its last line; empty until they are written.
std::string& DryRunOutput() {
  static auto* dir = new std::string;
  return *dir;
}

// Set when a value no job meant stopped the run: then nothing at all is sent, the run report
// included, since the key or the identity it would go with is not the job's.
bool& StoppedBeforeAnyRequest() {
  static bool stopped = false;
  return stopped;
}

// The repository's name in the SBOM: its id, else the working directory's name.
std::string RepositoryName(const PipelineInfo& pipeline) {
  if (!pipeline.RepoID.empty()) return pipeline.RepoID;
  const auto cwd = CurrentDir();
  return cwd ? BaseName(*cwd) : "";
}

// The run sequence from the log file on; the clean-up is arranged by the caller.
ExitCode RunSequence() {
  // A log file already there is not this run's: it stays as it is, and so does every other.
  if (auto claimed = claimFixedFile(kLogFileName); !claimed) {
    Log(StrCat("Failed to open log file: ", claimed.error().message()));
    std::exit(1);
  }
  auto log_fd = CombinedLogWriter::OpenLogFile();
  if (!log_fd) {
    Log(StrCat("Failed to open log file: ", log_fd.error().message()));
    std::exit(1);
  }
  // Lives for the rest of the process: the logger may write to it until exit.
  static CombinedLogWriter* combined = nullptr;
  combined = new CombinedLogWriter(StdoutWriter(), *log_fd);
  setConsoleWriter(&combined->Console());
  setLogFileWriter(&combined->LogFile());
  setWarnHook(&annotateWarning);
  ProcessLogger().SetOutput(combined);
  ProcessLogger().SetDatePrefix(false);

  // The TLS library reads its configuration (and the modules it names) when initialised, from
  // the process environment, which stays the job's: .env is parsed into a table of its own.
  initHttpLibrary();
  // What the job itself set, before the key is scrubbed from it.
  noteJobEnvironment();
  if (auto loaded = loadDotenvAtStart(); !loaded) {
    Warn(StrCat("failed to load .env file: ", loaded.error().message()));
  }
  // The key, wherever it came from, before any line can quote a setting.
  noteSecretValue(settingValue("KELO_API_KEY"));

  setDebugEnabled(settingIsOn("KELO_CI_SBOM_DEBUG"));
  if (debugEnabled()) {
    ConsoleSection section("Environment (KELO_CI_SBOM_DEBUG=1)");
    logAllEnvVars();
  }
  Log(StrCat("Client Version: ", kBuildVersion));
  warnAboutSettings();

  // A value a pipeline file left unexpanded or null stops the run before any request.
  if (auto meant = checkMeantValues(); !meant) {
    StoppedBeforeAnyRequest() = true;
    return FailWith(ExitCode::ExitConfigError,
                    StrCat("Invalid setting: ", meant.error().message()));
  }

  const std::string dry_setting = settingValue("KELO_DRY_RUN");
  // The job's key alone: a key committed in the repository's .env must not turn a fork's pull
  // request, which gets no secrets, into a real run.
  const bool key_set = jobGivesKey();
  const Result<bool> dry_run = dryRunFromSetting(dry_setting, key_set);
  if (!dry_run) return FailWith(ExitCode::ExitConfigError, dry_run.error().message());
  if (ToLowerAscii(TrimSpace(dry_setting)) == "auto") {
    Log(*dry_run ? "KELO_DRY_RUN=auto: a dry run, since KELO_API_KEY is not set in the job's "
                   "environment (a pull request from a fork gets no secrets); the SBOM is kept and "
                   "nothing is sent"
                 : "KELO_DRY_RUN=auto: a real run, since KELO_API_KEY is set in the job's "
                   "environment");
  }
  setDryRun(*dry_run);
  const Result<std::string> sbom_spec =
      sbomSpecVersionFromSetting(settingValue("KELO_SBOM_SPEC_VERSION"));
  if (!sbom_spec) return FailWith(ExitCode::ExitConfigError, sbom_spec.error().message());
  const Result<bool> hashes = sbomHashesFromSetting(settingValue("KELO_SBOM_HASHES"), *dry_run);
  if (!hashes) return FailWith(ExitCode::ExitConfigError, hashes.error().message());
  setArtifactHashes(*hashes);
  const Result<int64_t> hash_limit = hashLimitFromSetting(settingValue("KELO_SBOM_HASH_LIMIT_MB"));
  if (!hash_limit) return FailWith(ExitCode::ExitConfigError, hash_limit.error().message());
  const auto output_dir = prepareOutputDir(settingValue("KELO_OUTPUT_DIR"), *dry_run);
  if (!output_dir) return FailWith(ExitCode::ExitConfigError, output_dir.error().message());

  // A dry run makes no request, so it needs no gateway settings and no API key.
  Result<const KeloGatewayInfo*> gateway = nullptr;
  if (!*dry_run) {
    gateway = getKeloGatewayInfo();
    if (!gateway) {
      return FailWith(ExitCode::ExitConfigError,
                      StrCat("Error retrieving KELO Gateway info: ", gateway.error().message()));
    }
    if (auto valid = validate(*gateway); !valid) {
      return FailWith(ExitCode::ExitConfigError,
                      StrCat("Invalid KELO Gateway info: ", valid.error().message()));
    }
    if (debugEnabled()) Log(StrCat("KELO Gateway Info: ", describeMasked(**gateway), "\n"));

    if (!stopRequested()) (void)sendMachineInfoTelemetry();
  }
  // The key is read: code the job runs from here on (./gradlew, build scripts) finds it neither
  // in the environment nor in the block /proc/<pid>/environ shows.
  scrubFromEnvironment("KELO_API_KEY");

  auto pipeline = getPipelineInfo();
  Status identified = pipeline ? validate(&*pipeline) : Fail(pipeline.error());
  const bool have_identity = static_cast<bool>(identified);
  if (*dry_run && !identified) {
    Warn(StrCat("no pipeline identity: ", identified.error().message(),
                " (a dry run goes on without it)"));
    if (!pipeline) pipeline = PipelineInfo{};
    identified = {};
  }
  if (!pipeline) {
    return FailWith(ExitCode::ExitConfigError,
                    StrCat("Error retrieving pipeline info: ", pipeline.error().message()),
                    pipelineInfoHint(pipeline.error()));
  }
  if (!identified) {
    // The rule's own text starts with "invalid pipeline info" too: it is said once.
    return FailWith(ExitCode::ExitConfigError,
                    StrCat("Invalid pipeline info: ", invalidPipelineReason(identified.error())),
                    pipelineValidationHint(*pipeline, identified.error()));
  }
  if (debugEnabled()) Log(StrCat("Pipeline Info: ", describe(*pipeline), "\n"));

  // The SBOM names the repository as the job does, before the gateway resolves its own id.
  const std::string job_repository = RepositoryName(*pipeline);
  End().head = {job_repository, pipeline->Branch, pipeline->Hash};
  if (!*dry_run) {
    ResolvedRepoInfo resolved;
    std::string handshake_hint;
    if (!runStage("handshake", [&]() -> Status {
          auto r = backendHandshake(*gateway, &*pipeline, &handshake_hint);
          if (!r) return Fail(r.error());
          resolved = *r;
          return {};
        })) {
      if (!handshake_hint.empty()) Log(handshake_hint);
      return StageFailed("handshake", ExitCode::ExitHandshakeError, handshake_hint);
    }
    pipeline->RepoID = resolved.RepoId;
    pipeline->SourceControlType = resolved.SourceControlType;
    if (debugEnabled()) Log(StrCat("Resolved Repo Info: ", describe(resolved), "\n"));
  }
  if (have_identity) Log(describeSent(*pipeline));

  if (auto claimed = claimFixedFile(kInitScriptName); !claimed) {
    return FailWith(ExitCode::ExitFileDropError,
                    StrCat("Failed to drop embedded file: ", claimed.error().message()));
  }
  if (auto dropped = dropEmbeddedFileToFS(".", kInitScriptName); !dropped) {
    return FailWith(ExitCode::ExitFileDropError,
                    StrCat("Failed to drop embedded file: ", dropped.error().message()));
  }

  // The Gradle side's settings, read once as the generation starts.
  GradleOptions gradle_options;
  if (!runStage("dep-graph-generation-total", [&] {
        gradle_options = gradleOptionsFromSettings();
        gradle_options.artifact_files = *hashes;
        return generateDependencyGraphs(*combined, gradle_options);
      })) {
    return StageFailed("dep-graph-generation-total", ExitCode::ExitDepGraphError);
  }

  // The archived log ends here; later lines reach standard output only, masked as ever.
  combined->Close();

  std::string archive;
  if (!runStage("prepare-payload", [&]() -> Status {
        if (auto claimed = claimFixedFile(kPayloadName); !claimed) {
          Log(StrCat("Error preparing payload: ", claimed.error().message()));
          return Fail(claimed.error());
        }
        auto r = preparePayload(kPayloadName, kGraphFilePattern, registeredScanRoot().value_or(""));
        if (!r) {
          Log(StrCat("Error preparing payload: ", r.error().message()));
          return Fail(r.error());
        }
        archive = *r;
        Log(StrCat(
            "Payload is ready at: ", archive,
            *output_dir ? "" : " (removed when the run ends; KELO_OUTPUT_DIR keeps a copy)"));
        return {};
      })) {
    return StageFailed("prepare-payload", ExitCode::ExitPayloadError);
  }

  // What this run keeps: the archive and the SBOM in the output directory, the SBOM file; the
  // step summary's counts for the end. Only a dry run, which exists to keep them, fails when they
  // cannot be written.
  const Status kept = writeRunOutputs({archive, *output_dir, job_repository, pipeline->Hash,
                                       *sbom_spec, *hash_limit, settingValue("KELO_SBOM_FILE")},
                                      &End().graphs);
  if (!kept) {
    if (*dry_run) {
      return FailWith(ExitCode::ExitPayloadError,
                      StrCat("Error keeping the output: ", kept.error().message()));
    }
    Warn(kept.error().message());
  }
  if (*dry_run) {
    DryRunOutput() = **output_dir;
    End().upload = "none, a dry run sends nothing";
    return graphErrorsFailTheStep(gradle_options)
               ? FailWith(ExitCode::ExitDepGraphError, kGraphErrorsExit)
               : ExitCode::ExitSuccess;
  }

  if (Status sent =
          runStage("upload-payload",
                   [&] { return sendPayloadToKeloGateway(*gateway, &*pipeline, archive); });
      !sent) {
    // The handshake reached this gateway: what is left to say is what the failure shows.
    std::string hint = gatewayFailureHint((*gateway)->Host, std::nullopt, sent.error());
    if (hint.empty()) {
      hint =
          "Hint: the gateway took the handshake but not the payload; run the job again, and if "
          "it fails the same way, run it with KELO_DRY_RUN=true to keep the archive and its SBOM "
          "for the vendor";
    }
    Log(hint);
    End().upload = StrCat("failed: ", sent.error().message());
    return StageFailed("upload-payload", ExitCode::ExitNetworkError, hint);
  }
  LogLine({"Successfully sent pipeline payload to KELO Gateway."});
  End().upload = describeUpload(archive, depGraphSummary().Collected);
  Log(End().upload);
  if (graphErrorsFailTheStep(gradle_options))
    return FailWith(ExitCode::ExitDepGraphError, kGraphErrorsExit);
  return ExitCode::ExitSuccess;
}

Error UnexpectedError(std::string_view what) {
  Log(StrCat("Run stopped by an unexpected error: ", what));
  return Error(StrCat("unexpected error: ", what));
}

// The outermost stage a signal cut short, "main" when it came between stages.
std::string CancelledStage() {
  for (const StageTelemetry& r : stageRecordsInStartOrder()) {
    if (r.Stage != "main" && r.ExitMessage == StrCat("error: ", stopText())) return r.Stage;
  }
  return "main";
}

// Decides how the step ended and appends the step summary, the last thing the run writes.
void EndTheStep(const Result<ExitCode>& code) {
  StepEnd& end = End();
  if (stopRequested()) {
    end.status = 128 + stopSignal();
    end.cancelled = true;
    end.stage = CancelledStage();
    end.reason = stopText();
    end.reason[0] = 'C';
    if (end.stage != "main") end.reason += StrCat(" during ", end.stage);
  } else if (!code) {
    end.status = kUnexpectedErrorStatus;
    end.reason = StrCat("Run stopped by an ", code.error().message());
  } else {
    end.status = static_cast<int>(*code);
  }
  if (end.status == 0 || end.cancelled) end.hint.clear();
  if (end.status == 0) end.reason.clear();
  if (end.status != 0 && end.stage.empty()) end.stage = "main";
  if (!stepSummaryWanted()) return;
  StepSummaryHead head = end.head;
  head.dry_run = dryRun();
  head.outcome = graphOutcomeLine();
  const std::string md =
      StrCat(stepSummaryHeadMarkdown(head), end.graphs,
             stepSummaryEndMarkdown({end.upload, end.status, end.reason, end.hint}));
  if (auto appended = appendStepSummary(md); !appended) Warn(appended.error().message());
}

}  // namespace

Result<ExitCode> run() {
  CleanupGuard cleanup;
  // Left to itself, an exception would end the process in std::terminate with the run's files
  // still there and no run report; it ends the run like a failed step instead.
  Result<ExitCode> code = Fail(Error("not run"));
  try {
    code = RunSequence();
  } catch (const std::exception& e) {
    code = Fail(UnexpectedError(e.what()));
  } catch (...) {
    code = Fail(UnexpectedError("unknown exception"));
  }
  EndTheStep(code);
  return code;
}

int Main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  blockTerminationSignals();
  // The values of the job's secrets (the key among them) are masked in every line from the first
  // on, standard error included until the log opens: a usage error or a failed start may quote
  // them. Taken before the repository's .env is read.
  noteSecretValuesFromEnvironment(environSnapshot());
  // Lives for the rest of the process, as the logger may write to it until exit.
  static auto* masked_stderr = new MaskingWriter(StderrWriter());
  ProcessLogger().SetOutput(masked_stderr);
  if (const int status = handleCommandLine(argc, argv); status >= 0) return status;
  // No core dump, and no /proc/<pid>/mem or environ for processes of the same user: the key
  // lives in this process's memory.
  (void)::prctl(PR_SET_DUMPABLE, 0);
  if (auto ok = initProcessValues(); !ok) {
    Log(ok.error().message());
    return 1;
  }
  PrintKeloFiglet();
  setupSignalHandler([] { (void)cleanupScanEnvironment(); });

  int status = 0;
  (void)runStage("main", [&]() -> Status {
    const Result<ExitCode> code = run();
    status = End().status;
    if (status == 0) return {};
    if (End().cancelled) return Fail(StrCat(stopText(), ": exiting with code ", status));
    return Fail(StrCat("exiting with code ", status, " (",
                       code ? String(*code) : code.error().message(), ")"));
  });
  // The run report goes first, so that the table is the last thing the log shows, whatever the
  // report's send logs; a dry run's line after it says what it did not do, and where to look. A
  // cancelled run sends no run report.
  if (!dryRun() && !StoppedBeforeAnyRequest() && !stopRequested()) (void)sendTelemetryReport();
  if (status != 0) {
    const StepEnd& end = End();
    annotateStepFailure(
        end.cancelled
            ? StrCat("kelo-ci-sbom: ", stopText(), " in ", end.stage, " (exit code ", status, ")")
            : StrCat("kelo-ci-sbom: ", end.stage, " failed (exit code ", status, ")"),
        end.hint.empty() ? end.reason : StrCat(end.reason, "\n", end.hint));
  }
  const auto total = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - started);
  Log(stageTableText(stageRecordsInStartOrder(), total.count()));
  if (dryRun()) {
    if (DryRunOutput().empty()) {
      LogLine({"Dry run: nothing was sent."});
    } else {
      LogLine({"Dry run: nothing was sent. The archive and the SBOM are in", DryRunOutput()});
    }
  }
  return status;
}

}  // namespace kelo
