#pragma once
// The diagnosis of a project: rule lines built only from computed figures, the model input that
// keeps platform ids and raw fractions away from the model, and the stored diagnosis record.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace veltora::db {
class DbPool;
}

namespace veltora::metrics {

// DeepSeek, 豆包, 通义, Kimi, 智谱, 元宝, 文心 for the seven platform ids; any other id unchanged.
std::string platform_display_name(std::string_view id);

// The verified figures as "- " lines joined by "\n" (no newline at the end); never empty.
std::string diagnosis_material(const nlohmann::json& metrics, const nlohmann::json& competitors);

// Copies of the rows with display names and percentage texts in place of ids and fractions.
nlohmann::json humanize_provider_rows(const nlohmann::json& rows);

// The object placed at the end of the prompt.
nlohmann::json diagnosis_model_input(const nlohmann::json& metrics, const nlohmann::json& competitors);

// The full prompt; `knowledge` is the brand knowledge block (may be empty or blank).
std::string diagnosis_prompt(std::string_view knowledge, const nlohmann::json& model_input);

// Builds, stores ("diagnosis:" + project) and returns the DiagnosisRecord: the parser model's
// reading when a parser platform answers with more than 30 characters, else the rule material.
// Throws the text the user sees or the database error.
nlohmann::json run_diagnosis(db::DbPool& pool, const std::string& project_id);

// The stored record, or null when there is none or it is not JSON. Throws the database error.
nlohmann::json get_diagnosis(db::DbPool& pool, const std::string& project_id);

}  // namespace veltora::metrics
