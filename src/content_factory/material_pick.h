#pragma once
// Picking writing materials for a prompt: score each material by the keywords it contains, keep the
// best five, and turn them with every concept card into one block of prompt text.

#include <string>
#include <vector>

#include "content_factory/assets.h"
#include "core/expected.h"

namespace veltora::content_factory {

struct WritingAssets {
  BrandProfile brand;
  std::vector<InternalLink> internal_links;
  std::vector<MaterialEntry> materials;  // input order
  std::vector<ConceptCard> concept_cards;  // input order
};

struct MaterialPick {
  std::vector<MaterialEntry> materials;  // 0 to 5, best first
  std::vector<ConceptCard> concept_cards;  // all of them, input order
};

// The four JSON texts read strictly in order (brand, links, materials, cards); the first failure is
// returned with its position and the later texts are not looked at.
Expected<WritingAssets, std::string> read_writing_assets(const std::string& brand_json,
                                                         const std::string& internal_links_json,
                                                         const std::string& materials_json,
                                                         const std::string& concept_cards_json);

// Score = 2 x (keywords found in the content, each entry once, byte-exact) + 1 when verified; a
// material qualifies above 0. Stable by score, highest first, at most five.
MaterialPick pick_materials(const WritingAssets& assets, const std::vector<std::string>& keywords);

// The prompt block: the material section (heading, one line per material, an empty line) when any
// material was picked, then the concept section when any card was given; empty when neither.
std::string format_material_block(const std::vector<MaterialEntry>& materials,
                                  const std::vector<ConceptCard>& cards);

}  // namespace veltora::content_factory
