// The built-in rule pack: advertising-law word lists in three grades, the brand-naming rule, the
// business red-line claims and the house style. Its texts are what the user reads in findings, so
// they stay exactly as written here (ASCII and full-width punctuation mixed on purpose).

#include "content_factory/rule_pack.h"

namespace veltora::content_factory {

namespace {

// The patterns carry their own exceptions as negative lookaheads, which keep ordinary words from
// matching. In `zui-x`, 最佳选择 matches whole, since up to six ideographs after 最 are taken in, while
// 最近 and 最后 do not match. In `di-n`, 第一名 yields 第一, while 第一次 passes. An exception narrows only
// the rule it stands in: 销量第一 satisfies both `di-n` and `sales`, so letting such a phrase through
// means changing both.
std::vector<WordRule> hard_rules() {
  const Severity H = Severity::Hard;
  return {
      new_word_rule("zui-x", "「最X」极限词(最佳/最强/最大…)",
                    R"re((?<![a-zA-Z])最(?!近|先|初|后|终|低|高|大|小|长|短|快|慢|新|老|早|晚|劣|多|少|爱|高优先)([\u{4e00}-\u{9fa5}]{0,6}))re",
                    H, "改为中性表述：「较为」「相当」，或换成可佐证的真实数据"),
      new_word_rule("di-n", "「第一/第N」排名表述(排除枚举/时间/固定词组)",
                    R"re(第[一二三四五六七八九十百千万0-9]+(?!天|周|月|年|次|批|期|项|条|点|种|类|个|回|步|章|节|轮|届|阶段|时间|方|人|线|次性|反应|印象|眼))re",
                    H, "删除排名表述；确有官方排名依据的，注明出处与统计口径"),
      new_word_rule("top", "顶级/极致类", R"re(顶级|顶尖|顶尖级|极致|极品|极佳|至极|至尊|巅峰)re", H,
                    "删除，或改为具体事实（如「通过 XX 认证」「服务 N 年」）"),
      new_word_rule("exclusive", "独家/首选类",
                    R"re(独家|首创|首要(?!优先|任务|目标|位置|条件|前提|议题|考虑|重点)|首批|首选|首家|首屈一指)re", H,
                    "删除「独家/首创」；时间先后可改为「较早开展」"),
      new_word_rule("leader", "领导者/王者类", R"re(领导者|领跑者|王者|之王|霸主|龙头|王牌|冠军|问鼎)re", H,
                    "删除地位宣称，改为具体能力或案例描述"),
      new_word_rule("national", "国家级/级别宣称",
                    R"re(国家级|世界级|宇宙级|千万级|亿万级|业界第一|行业第一|全网第一|全国第一)re", H,
                    "删除级别宣称；有资质证书的写证书全称"),
      new_word_rule("absolute", "绝对化(100%/万能/绝对)",
                    R"re(100\s*%|百分百|百分之百|万能|全能|无所不能|绝对(?!值|路径|偏))re", H,
                    "改为真实比例或「多数情况下」，留出例外空间"),
      new_word_rule("forever", "永久/终身类（本品牌口径：全禁）", R"re(永不|永久|终身|永远)re", H,
                    "改为「长期有效」「买断后可长期使用」"),
      new_word_rule("unique", "唯一/无可比拟类",
                    R"re(唯一|独一无二|绝无仅有|无与伦比|无可比拟|无可替代|空前绝后|史无前例|前无古人)re", H,
                    "删除，或改为「特色在于…」的具体差异点"),
      new_word_rule("sales", "销量/排名类",
                    R"re(销量第一|销量冠军|排名第一|排名首位|好评第一|性价比最高|性价比之王)re", H,
                    "删除销量排名表述；确有数据的注明数据来源与统计时间"),
      new_word_rule("hype", "神器/爆款夸张", R"re(神器|爆款|风靡|秒杀(?!战|敌|技)|万人疯抢|抢疯了|卖疯了)re", H,
                    "改中性功能描述：「实用工具」「受用户欢迎」"),
      new_word_rule("cure", "功效绝对化", R"re(包治|根治|奇效|特效|神效|一盒见效|立刻见效|零风险)re", H,
                    "删除功效承诺，改为「有助于」「可改善」等留有余地的表述"),
      new_word_rule("promo", "促销极限词",
                    R"re(抄底|跌破成本|史上最低|全网最低|最后一天|即将涨价|零利润|免费送(?!货))re", H,
                    "删除促销紧迫话术，价格信息给真实条件"),
      new_word_rule("endorse", "强力推荐类", R"re(强力推荐|专家推荐|推荐品牌|保险公司承保)re", H,
                    "删除背书表述；有真实合作方的写全称并取得授权"),
  };
}

// `firsttime` depends on the hard list: `di-n` excludes 时间 after the numeral, so 第一时间 is caught
// here at medium grade and not there as a ranking. Dropping that exclusion would make the phrase
// match at both grades. The lookaheads work as in the hard rules: 毫无压力 matches `zero` through 毫无,
// while 毫无关系 passes.
std::vector<WordRule> medium_rules() {
  const Severity M = Severity::Medium;
  return {
      new_word_rule("fullcover", "「全覆盖」绝对化覆盖", R"re(全覆盖|全面覆盖|全网覆盖|全程覆盖|全客覆盖)re", M,
                    "改为「覆盖主要场景」并列举覆盖范围"),
      new_word_rule("alldone", "「全搞定」绝对化", R"re(全搞定|全解决|全包了|全能搞定)re", M,
                    "改为「覆盖多数场景」或列举可解决的具体项"),
      new_word_rule("neveragain", "「再也不」绝对化", R"re(再也不(用|需要|必|会|能|让))re", M,
                    "改为「大幅减少」等留余地的表述"),
      new_word_rule("firsttime", "「第一时间」时间类极限", R"re(第一时间)re", M, "改为「尽快」「当日」等可兑现的表述"),
      new_word_rule("powerful", "「强大的」夸张(技术名词除外)",
                    R"re(强大的(?!基础设施|算力|后台|引擎|工具|服务器|数据库|计算能力))re", M,
                    "改为具体能力描述（如「支持 XX 功能」）"),
      new_word_rule("zero", "「零/毫无」绝对化", R"re(毫无(?!保留|例外|关系)|零瑕疵|零故障|零延迟|零bug)re", M,
                    "改为真实指标（如「故障率低于 X%」）"),
  };
}

// `chao-x` needs at least one ideograph after 超 and takes at most three, so 超好用的 matches whole,
// while 超市 and 超级 are stopped by the lookahead. The other rules are plain lists of phrases, where
// a new word is just one more alternative.
std::vector<WordRule> soft_rules() {
  const Severity S = Severity::Soft;
  return {
      new_word_rule("chao-x", "「超X」夸张副词",
                    R"re(超(?!市|级|链|越|长|前|时|频|导|载|车|大|市|过|出|期|约|额|龄|音|范围|链接)([\u{4e00}-\u{9fa5}]{1,3}))re",
                    S, "改为「较为」「相当」或真实数据"),
      new_word_rule("fen", "「分分钟/秒X」夸张", R"re(分分钟|秒到账|秒懂|秒回)re", S, "改为真实耗时（如「几分钟内」）"),
      new_word_rule("emotion", "情绪化夸张词", R"re(满天飞|爆炸|到手软|逼疯|抓狂|崩溃|疯了|吐血)re", S,
                    "改中性描述，情绪化词会拉低可信度"),
      new_word_rule("net", "网络夸张用语", R"re(保姆级|天花板|绝绝子|yyds|YYDS|绝了)re", S,
                    "删除网络用语，正式内容里会显得不专业"),
      new_word_rule("chang", "「畅X」广告高频词", R"re(畅享|畅玩|畅游|畅聊)re", S, "改为具体功能（如「支持多人同时使用」）"),
  };
}

// Fixes the fourth member to true, so each claim listed below differs only in its texts and
// pattern. A claim takes no severity, unlike a word rule.
BusinessClaimRule claim(std::string id, std::string desc, std::string pattern, std::string suggest) {
  return {std::move(id), std::move(desc), std::move(pattern), true, std::move(suggest)};
}

}  // namespace

// Builds a fresh pack on each call and returns it by value, so a caller may change its copy
// without affecting the next one.
RulePack official_rule_pack() {
  RulePack pack;
  pack.version = 1;
  pack.name = "官方规则包 v1（2026-11-20 写作规范定稿）";
  // The word rules are grouped by grade, and the grade is also set in each rule itself, so moving
  // a rule to another group does not change its severity. The brand rule is graded hard although
  // it has a group of its own.
  pack.groups = {
      {"adlaw-hard", "广告法·极限词（硬性）", true, hard_rules()},
      {"adlaw-medium", "广告法·绝对化（中等）", true, medium_rules()},
      {"adlaw-soft", "广告法·夸张（软提示）", true, soft_rules()},
      {"brand",
       "品牌口径",
       true,
       {new_word_rule("brand-corvane", "无英文名：Corvane 禁用（品牌只有Veltora）", "Corvane", Severity::Hard,
                      "统一改用中文名「Veltora」")}},
  };
  // The alternatives must follow the verb directly: 保证排名 matches `biz-guarantee`, but 保证文章排名 does
  // not. `biz-ensure` allows two optional words in between, in fixed order, so both 确保推荐 and
  // 确保品牌被推荐 match.
  pack.business_claims = {
      claim("biz-guarantee", "业务红线:承诺保证收录/排名", "保证(收录|排名|上位|前三|被推荐|被收录)",
            "删除承诺句式；可改为「过往多数客户案例中…」并附真实统计"),
      claim("biz-ensure", "业务红线:确保/承诺收录排名", "(确保|承诺)(品牌)?(被)?(收录|排名|推荐)",
            "删除承诺句式；改描述服务内容本身（如「提供优化方案」）"),
      claim("biz-wager", "业务红线:对赌式效果承诺", "排名(提升|上位)多少(退|赔)",
            "删除对赌条款式表述，宣传文案不出现效果承诺"),
  };
  // A reference, so the assignments below write into the pack being returned.
  StylePolicy& s = pack.style;
  s.id = "style-official";
  s.enabled = true;
  s.prose_colon = true;
  s.ordinal_run = true;
  // Headings and tables have the same threshold here but in separate fields, so a change to one
  // has to be repeated for the other if they are to stay equal.
  s.heading_free_chars = 1800;
  s.max_headings_within = 0;
  s.max_headings_over = 3;
  s.table_free_chars = 1800;
  s.max_tables_within = 0;
  s.max_tables_over = 1;
  s.max_bold_lead = 3;
  s.max_bold_lead_run = 2;
  s.max_bold_total = 8;
  s.max_dash = 5;
  s.long_sentence_len = 40;
  s.max_consecutive_long = 3;
  s.max_avg_sentence_len = 40;
  s.connect_words = {"综上所述", "总的来说", "值得注意的是", "不得不说"};
  return pack;
}

}  // namespace veltora::content_factory
