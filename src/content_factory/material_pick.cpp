/*
 * Turns four JSON texts of writing assets into a block of prompt text, in three steps that share
 * no state. The texts are parsed into one value, a keyword search ranks the materials and keeps
 * the best few, and the kept ones are written out with the concept cards as Markdown sections.
 * Each step reads its input by const reference and returns a new value, so a caller can pick again
 * from the same assets with other keywords.
 */
#include "content_factory/material_pick.h"

#include <algorithm>
#include <cstdint>

namespace veltora::content_factory {

Expected<WritingAssets, std::string> read_writing_assets(const std::string& brand_json,
                                                         const std::string& internal_links_json,
                                                         const std::string& materials_json,
                                                         const std::string& concept_cards_json) {
  WritingAssets out;
  auto brand = parse_brand_profile(brand_json);
  if (!brand) return unexpected(brand.error());
  out.brand = std::move(*brand);
  auto links = parse_internal_links(internal_links_json);
  if (!links) return unexpected(links.error());
  out.internal_links = std::move(*links);
  auto materials = parse_materials(materials_json);
  if (!materials) return unexpected(materials.error());
  out.materials = std::move(*materials);
  auto cards = parse_concept_cards(concept_cards_json);
  if (!cards) return unexpected(cards.error());
  out.concept_cards = std::move(*cards);
  return out;
}

MaterialPick pick_materials(const WritingAssets& assets, const std::vector<std::string>& keywords) {
  struct Scored {
    uint64_t score;
    const MaterialEntry* material;
  };
  // Holds pointers into `assets.materials`, so sorting moves no text; only the kept entries are
  // copied below.
  std::vector<Scored> scored;
  for (const auto& material : assets.materials) {
    uint64_t hits = 0;
    for (const auto& keyword : keywords) {
      // An empty keyword is found in any content, so it adds a hit even to an unrelated material.
      if (material.content.find(keyword) != std::string::npos) ++hits;
    }
    // Doubling lets one more hit outweigh verification: two hits unverified give 4, one hit
    // verified gives 3. A verified material without a hit still scores 1 and can fill a free
    // place.
    const uint64_t score = 2 * hits + (material.verified ? 1 : 0);
    if (score > 0) scored.push_back({score, &material});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  if (scored.size() > 5) scored.resize(5);

  MaterialPick pick;
  for (const auto& s : scored) pick.materials.push_back(*s.material);
  pick.concept_cards = assets.concept_cards;
  return pick;
}

std::string format_material_block(const std::vector<MaterialEntry>& materials,
                                  const std::vector<ConceptCard>& cards) {
  std::string block;
  if (!materials.empty()) {
    block += "## 可用素材（已验证真实数据，可直接引用；未验证的必须标「示例」）\n";
    for (const auto& m : materials) {
      block += "- ";
      block += m.verified ? "[已验证]" : "[未验证]";
      block += ' ';
      block += m.content;
      block += '\n';
    }
    block += '\n';
  }
  if (!cards.empty()) {
    block += "## 术语口径（提及时与此保持一致）\n";
    for (const auto& card : cards) block += "- " + card.term + "：" + card.definition + "\n";
  }
  return block;
}

}  // namespace veltora::content_factory
