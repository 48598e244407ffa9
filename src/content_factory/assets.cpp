#include "content_factory/assets.h"

#include <nlohmann/json.hpp>

#include "content_factory/record_reader.h"

namespace veltora::content_factory {

namespace {

using namespace reading;
using nlohmann::ordered_json;

BrandProfile read_profile(JsonCursor& c) {
  static const std::array<Field<BrandProfile>, 7> kFields = {{
      {"name", [](JsonCursor& c, BrandProfile& b) { b.name = read_text(c); }, false},
      {"product_boundary", [](JsonCursor& c, BrandProfile& b) { b.product_boundary = read_text(c); }, false},
      {"disclaimer", [](JsonCursor& c, BrandProfile& b) { b.disclaimer = read_text(c); }, false},
      {"pricing", [](JsonCursor& c, BrandProfile& b) { b.pricing = read_text(c); }, false},
      {"free_tier", [](JsonCursor& c, BrandProfile& b) { b.free_tier = read_text(c); }, false},
      {"platforms", [](JsonCursor& c, BrandProfile& b) { b.platforms = read_texts(c); }, false},
      {"forbidden_phrases", [](JsonCursor& c, BrandProfile& b) { b.forbidden_phrases = read_texts(c); }, false},
  }};
  return read_record(c, "BrandProfile", kFields);
}

InternalLink read_link(JsonCursor& c) {
  static const std::array<Field<InternalLink>, 3> kFields = {{
      {"title", [](JsonCursor& c, InternalLink& l) { l.title = read_text(c); }, false},
      {"path", [](JsonCursor& c, InternalLink& l) { l.path = read_text(c); }, false},
      {"kind", [](JsonCursor& c, InternalLink& l) { l.kind = read_text(c); }, false},
  }};
  return read_record(c, "InternalLink", kFields);
}

MaterialEntry read_material(JsonCursor& c) {
  static const std::array<Field<MaterialEntry>, 3> kFields = {{
      {"content", [](JsonCursor& c, MaterialEntry& m) { m.content = read_text(c); }, false},
      {"source", [](JsonCursor& c, MaterialEntry& m) { m.source = read_text(c); }, false},
      {"verified", [](JsonCursor& c, MaterialEntry& m) { m.verified = read_flag(c); }, false},
  }};
  return read_record(c, "MaterialEntry", kFields);
}

ConceptCard read_card(JsonCursor& c) {
  static const std::array<Field<ConceptCard>, 2> kFields = {{
      {"term", [](JsonCursor& c, ConceptCard& k) { k.term = read_text(c); }, false},
      {"definition", [](JsonCursor& c, ConceptCard& k) { k.definition = read_text(c); }, false},
  }};
  return read_record(c, "ConceptCard", kFields);
}

template <class T, T (*ReadOne)(JsonCursor&)>
std::vector<T> read_many(JsonCursor& c) {
  return read_list<T>(c, ReadOne);
}

}  // namespace

Expected<BrandProfile, std::string> parse_brand_profile(std::string_view text) {
  return read_text_document<BrandProfile>(text, read_profile);
}
Expected<std::vector<InternalLink>, std::string> parse_internal_links(std::string_view text) {
  return read_text_document<std::vector<InternalLink>>(text, read_many<InternalLink, read_link>);
}
Expected<std::vector<MaterialEntry>, std::string> parse_materials(std::string_view text) {
  return read_text_document<std::vector<MaterialEntry>>(text, read_many<MaterialEntry, read_material>);
}
Expected<std::vector<ConceptCard>, std::string> parse_concept_cards(std::string_view text) {
  return read_text_document<std::vector<ConceptCard>>(text, read_many<ConceptCard, read_card>);
}

Expected<BrandProfile, std::string> read_brand_profile_json(const nlohmann::json& value) {
  return read_value_document<BrandProfile>(value, read_profile);
}
Expected<InternalLink, std::string> read_internal_link_json(const nlohmann::json& value) {
  return read_value_document<InternalLink>(value, read_link);
}

nlohmann::ordered_json brand_profile_to_value(const BrandProfile& p) {
  ordered_json out = ordered_json::object();
  out["name"] = p.name;
  out["product_boundary"] = p.product_boundary;
  out["disclaimer"] = p.disclaimer;
  out["pricing"] = p.pricing;
  out["free_tier"] = p.free_tier;
  out["platforms"] = p.platforms;
  out["forbidden_phrases"] = p.forbidden_phrases;
  return out;
}

nlohmann::ordered_json internal_link_to_value(const InternalLink& l) {
  ordered_json out = ordered_json::object();
  out["title"] = l.title;
  out["path"] = l.path;
  out["kind"] = l.kind;
  return out;
}

nlohmann::ordered_json material_to_value(const MaterialEntry& m) {
  ordered_json out = ordered_json::object();
  out["content"] = m.content;
  out["source"] = m.source;
  out["verified"] = m.verified;
  return out;
}

nlohmann::ordered_json concept_card_to_value(const ConceptCard& k) {
  ordered_json out = ordered_json::object();
  out["term"] = k.term;
  out["definition"] = k.definition;
  return out;
}

}  // namespace veltora::content_factory
