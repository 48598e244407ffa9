#pragma once
// A small project whose figures were worked out by hand. Times are T(x) = 1700000000 + x
// (2023-11-14 22:13:20 UTC + x seconds).
//
// Platforms and runs:
//   deepseek d1 T(-86400) complete (previous set): 1 answer, mentioned at rank 1, positive
//            d2 T(2000)   complete (latest set): 4 answers
//            d3 T(3000)   incomplete (one of two answers analysed): ignored
//            d4 T(4000)   no answers: never complete
//   kimi     k1 T(1500)   complete (previous set): ranks 0 and 1, so the average 0.5 tests the cap
//            k2 T(2500)   complete, and k3 T(2500) incomplete in the same second: both latest
//   qwen     w1 T(1800)   status failed yet complete, the only run: latest, no previous
//
// Latest figures: deepseek 4 samples, mention 0.75, avg rank 7/3, sentiment 0, score 69.5;
// kimi 3 samples, mention 2/3, avg rank 2, sentiment 2/3, score 74.0; qwen 2 samples, score
// 10.0. Overall (69.5*4 + 74*3 + 10*2) / 9 = 57.78 -> 57.8; mention rate 5/9 -> 0.556.
// Previous: deepseek 100.0 (1 sample), kimi 95.0 (2 samples; 98.0 without the cap),
// overall 290 / 3 -> 96.7. Signature 15:13:T(4000):8:0:0 (eight runs, no calibration).

#include <string>

#include "metrics_db.h"

namespace veltora::metrics::testing {

inline int64_t T(int64_t x) { return 1700000000 + x; }

struct SampleProject {
  std::string id;     // the project
  std::string empty;  // a second project without probes, created later
};

inline void fill_sample_project(MetricsDb& db, SampleProject& p) {
  p.id = db.project("acme", 1000, R"(["Rival","Other","Nobody","Zeta"])");
  p.empty = db.project("fresh", 2000);
  db.question("q1", p.id, "best tools 2025?", "工具");  // edited since it was asked
  db.question("q2", p.id, "Acme \"price\"?");
  db.question("q3", p.id, "compare?", "对比", 0);

  const std::string best = "best tools?", price = "Acme \"price\"?";
  db.run("d1", p.id, "deepseek", T(-86400));
  db.run("k1", p.id, "kimi", T(1500));
  db.run("w1", p.id, "qwen", T(1800), "failed");
  db.run("d2", p.id, "deepseek", T(2000));
  db.run("k2", p.id, "kimi", T(2500));
  db.run("k3", p.id, "kimi", T(2500), "paused");
  db.run("d3", p.id, "deepseek", T(3000));
  db.run("d4", p.id, "deepseek", T(4000));

  db.answer("d1_1", "d1", "q1", best, 0, T(-86400), R"(["https://a.example/x","https://a.example/x"])");
  db.verdict("d1_1", {1, 1, "positive"});
  db.answer("k1_1", "k1", "q1", best, 0, T(1500));
  db.verdict("k1_1", {1, 0, "neutral"});
  db.answer("k1_2", "k1", "q1", best, 1, T(1501));
  db.verdict("k1_2", {1, 1, "positive"});
  db.answer("w1_1", "w1", "q1", best, 0, T(1800), R"(["https://c.example:8080/p",42])");
  db.verdict("w1_1", {0, std::nullopt, "neutral", R"({"competitors":["Rival"]})"});
  db.answer("w1_2", "w1", "", "旧问题", 0, T(1801), R"(["https://c.example/q","https://c.example/q"])", "answer",
            "category");
  db.verdict("w1_2", {0, std::nullopt, "neutral", R"({"competitors":["Rival"]})"});
  db.answer("d2_1", "d2", "q1", best, 0, T(2000), R"(["https://b.example/y"," https://a.example/x "])");
  db.verdict("d2_1", {1, 1, "positive", R"({"aspects":{"价格":"正面"}})"});
  db.answer("d2_2", "d2", "q1", best, 1, T(2001));
  db.verdict("d2_2", {0, std::nullopt, "neutral", R"({"competitors":["Rival"]})"});
  db.answer("d2_3", "d2", "q2", price, 0, T(2002));
  db.verdict("d2_3", {1, 2, "negative",
                      R"({"aspects":"none","first_seen":[{"tag":"brand:Acme"},{"tag":"competitor:Rival Ltd"}]})"});
  db.answer("d2_4", "d2", "q2", price, 1, T(2003));
  db.verdict("d2_4", {1, 4, "mixed", "not json"});
  db.answer("k2_1", "k2", "q1", best, 0, T(2500), R"(["https://WWW.B.example/z?q=1"])");
  db.verdict("k2_1", {1, 3, "positive", R"({"aspects":{"质量":"中性"},"competitors":["RIVAL","Other"]})"});
  db.answer("k2_2", "k2", "q3", "compare?", 0, T(2501));
  db.verdict("k2_2", {0, std::nullopt, "neutral", R"({"competitors":["Other Corp"]})"});
  db.answer("k3_1", "k3", "q2", price, 0, T(2502));
  db.verdict("k3_1", {1, 1, "positive"});
  db.answer("k3_2", "k3", "q2", price, 1, T(2503), R"(["https://b.example/y"])");
  db.answer("d3_1", "d3", "q1", best, 0, T(3000));
  db.verdict("d3_1", {1, 1, "positive"});
  db.answer("d3_2", "d3", "q3", "compare?", 0, T(3001), "not json", "He said \"hi\"\nline2\r\nend");
}

inline SampleProject build_sample_project(MetricsDb& db) {
  SampleProject p;
  db.batch([&] { fill_sample_project(db, p); });
  return p;
}

}  // namespace veltora::metrics::testing
