// The challenge's values read from and written to JSON values (the library
// the hyperparameter parser uses). A Track and a Solution travel as their text
// forms (track.hpp, solution_text.hpp), a SolutionData as an object
// {"indexes": [...]}. A value of the wrong kind fails with
// "invalid type: <what was found>, expected <what was wanted>".
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "errors/error.hpp"
#include "vector_search/solution.hpp"
#include "vector_search/track.hpp"

namespace vector_search {

inline constexpr std::string_view expecting_track = "a string of the form 'key=value,key=value'";
inline constexpr std::string_view expecting_solution =
    "a base64-encoded, compressed, binary-serialised Solution";
inline constexpr std::string_view expecting_solution_data = "struct SolutionData";
inline constexpr std::string_view expecting_field_identifier = "field identifier";

rt::Result<Track> track_from_json(const nlohmann::json& value);
rt::Result<Solution> solution_from_json(const nlohmann::json& value);
// Unknown fields are refused; "indexes" is required.
rt::Result<SolutionData> solution_data_from_json(const nlohmann::json& value);

// A field of SolutionData named by a key: its name, or its position as an
// unsigned integer. Nothing for a name or position that is no field.
enum class SolutionDataField { indexes };
rt::Result<std::optional<SolutionDataField>> solution_data_field_from_json(const nlohmann::json& key);

nlohmann::json track_to_json(const Track& track);
nlohmann::json solution_to_json(const Solution& solution);
nlohmann::json solution_data_to_json(const SolutionData& data);

}  // namespace vector_search
