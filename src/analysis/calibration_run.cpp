// Calibration over the stored verdicts and the calibration_runs table.

#include <nlohmann/json.hpp>

#include "ai/parser_setup.h"
#include "analysis/calibration.h"
#include "analysis/texts.h"
#include "analysis/verdict.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "database/pool.h"
#include "database/repos/calibration_runs.h"
#include "database/repos/projects.h"
#include "metrics/run_sets.h"

namespace veltora::analysis {

using nlohmann::json;

namespace {

// The creation time of the platform's latest complete run set.
std::optional<int64_t> latest_complete_run_time(db::DbPool& pool, const std::string& project_id,
                                                const std::string& provider) {
  auto conn = pool.acquire();
  auto st = conn->prepare(metrics::run_set_with(metrics::RunSet::Latest) +
                          "SELECT MAX(pr.created_at) FROM run_set rs JOIN probe_runs pr ON pr.id = rs.id "
                          "WHERE rs.provider = ?2");
  // The project id goes to the first parameter and the provider to ?2, so this order must stay in
  // step with the SQL.
  st.bind_all(project_id, provider);
  if (!st.step()) return std::nullopt;
  // MAX without GROUP BY yields a row even when nothing matches, holding NULL; the optional read
  // turns that into "no run".
  return st.opt_int64(0);
}

// One stored verdict on this question from the runs created at `run_time`; nothing when none. The
// first answer's first verdict, whatever index a plan walks.
std::optional<bool> api_mention(db::DbPool& pool, const std::string& project_id, const std::string& provider,
                                int64_t run_time, const std::string& question_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT a.brand_mentioned FROM analysis_results a JOIN answer_snapshots s ON s.id = a.snapshot_id "
      "JOIN probe_runs pr ON pr.id = s.run_id WHERE pr.project_id = ? AND pr.provider = ? "
      "AND s.question_id = ? AND pr.created_at = ? ORDER BY s.rowid, a.rowid LIMIT 1");
  // The values follow the order of the question marks in the SQL, with the run time last. Matching
  // on the exact creation time is what ties the answer to the round found by
  // latest_complete_run_time.
  st.bind_all(project_id, provider, question_id, run_time);
  if (!st.step()) return std::nullopt;
  // Just a stored 1 counts as mentioned; other numbers read as not mentioned.
  return st.int64(0) == 1;
}

}  // namespace

json calibration_questions(db::DbPool& pool, const std::string& project_id, std::optional<int64_t> count) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT id, question FROM question_pool WHERE project_id = ? AND enabled = 1 ORDER BY rowid LIMIT ?");
  // The count passes through the clamp first, so LIMIT lies between 1 and 15 whatever the caller
  // asked for.
  st.bind_all(project_id, calibration_question_count(count));
  json questions = json::array();
  while (st.step()) {
    json q = json::object();
    q["id"] = st.text(0);
    q["question"] = st.text(1);
    questions.push_back(std::move(q));
  }
  json out = json::object();
  out["questions"] = std::move(questions);
  return out;
}

json submit_calibration(db::DbPool& pool, const std::string& project_id, const std::string& provider,
                        const json& entries_arg) {
  // Refuses an empty array before any database work. An argument that is not an array passes here,
  // becomes zero entries, and is refused further down because nothing was compared.
  if (entries_arg.is_array() && entries_arg.empty()) throw Refusal(texts::kCalibrationNoEntries);
  std::vector<CalibrationEntry> entries = calibration_entries(entries_arg);
  db::ProjectProfile profile = db::get_project_profile(pool, project_id);
  std::vector<std::string> aliases = db::parse_name_list(profile.aliases);
  std::vector<std::string> competitors = db::parse_name_list(profile.competitors);
  // Setup and client are created once and shared by all entries, so one submission uses the same
  // parser platform throughout.
  ai::ParserSetup setup = ai::load_parser_setup(pool);
  http::Client client;

  std::optional<int64_t> run_time;
  try {
    // A failure here does not end the submission at once: without a run time each entry is left
    // without an API verdict, and the final check then refuses it.
    run_time = latest_complete_run_time(pool, project_id, provider);
  } catch (const db::DbError& e) {
    VLOG_WARN("veltora_lib::analysis", "[Analysis] 校准读取 {} 的最近一轮失败，不对比 API 结果: {}", provider, e.what());
    run_time.reset();  // no API verdicts to compare with
  }

  int64_t compared = 0, agreed = 0;
  std::vector<CalibrationDetail> details;
  for (const auto& e : entries) {
    std::string answer(trim_ws(e.answer));
    // The size is in bytes after trimming, not characters: "yes" has 3 and is too short, while two
    // Chinese characters in UTF-8 have 6 and pass.
    if (answer.size() < kCalibrationMinAnswerBytes) {
      details.push_back({e.question, std::nullopt, std::nullopt, std::string(texts::kCalibrationNoteTooShort)});
      continue;
    }
    std::optional<bool> api;
    if (run_time) {
      // The lookup is guarded per entry, so one failed read costs that entry its comparison and
      // the loop goes on.
      try {
        api = api_mention(pool, project_id, provider, *run_time, e.question_id);
      } catch (const db::DbError& e) {
        VLOG_WARN("veltora_lib::analysis", "[Analysis] 校准读取 {} 的 API 判定失败: {}", provider, e.what());
        api.reset();
      }
    }
    // The heuristic verdict comes first so that there is a result when no parser platform is
    // chosen or the model call yields no verdict.
    AnswerVerdict verdict = heuristic_verdict(answer, profile.brand_name, aliases, competitors);
    if (setup.provider) {
      auto outcome = judge_answer_with_model(pool, client, *setup.provider, setup.trimmed_key().value_or(""), answer,
                                             profile.brand_name, competitors);
      // The model's verdict replaces the heuristic one outright, whereas the analysis pass merges
      // the two.
      if (auto* model = std::get_if<AnswerVerdict>(&outcome)) verdict = std::move(*model);
    }
    // Tested after judging, so the detail still shows the verdict on the pasted answer. The entry
    // is left out of both counters.
    if (!api) {
      details.push_back({e.question, std::nullopt, verdict.mentioned, std::string(texts::kCalibrationNoteNoApi)});
      continue;
    }
    ++compared;
    if (*api == verdict.mentioned) ++agreed;
    details.push_back({e.question, api, verdict.mentioned, ""});
  }
  // Besides telling the user, this keeps zero out of the division in calibration_agreement_pct. It
  // comes before the insert, so a submission without a comparison leaves no row behind.
  if (compared == 0) throw Refusal(texts::kCalibrationNothingCompared);

  double pct = calibration_agreement_pct(agreed, compared);
  json details_json = calibration_details_json(details);
  std::string id = new_uuid_v4();
  // The details are stored as compact text here, before the same JSON is moved into the reply
  // below.
  db::insert_calibration_run(pool, {id, project_id, provider, compared, agreed, pct, dump_compact(details_json),
                                    unix_now()});

  json out = json::object();
  out["id"] = id;
  out["provider"] = provider;
  // Counts compared entries, not submitted ones: of 5 entries with one too short and one without
  // an API verdict, this is 3, and 2 agreements give 66.7 percent.
  out["questionCount"] = compared;
  out["agreeCount"] = agreed;
  out["agreementPct"] = pct;
  out["details"] = std::move(details_json);
  return out;
}

json list_calibration(db::DbPool& pool, const std::string& project_id) {
  json out = json::array();
  // The details are left out of the listing; each item carries just the summary figures and the
  // creation time.
  for (const auto& row : db::list_calibration_runs(pool, project_id, kCalibrationListLimit)) {
    json item = json::object();
    item["id"] = row.id;
    item["provider"] = row.provider;
    item["questionCount"] = row.question_count;
    item["agreeCount"] = row.agree_count;
    // JSON has no form for NaN or infinity, so the stored figure is filtered before it goes out.
    item["agreementPct"] = finite_or_null(row.agreement_pct);
    item["createdAt"] = row.created_at;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace veltora::analysis
