// Reading the arguments of the voice model's tool calls: the form the repeat guard compares, and
// number arguments as the tools take them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace lumo::voice::live {

// The arguments with every object's keys sorted, at every depth; arrays keep their order.
nlohmann::ordered_json canonical_json(const nlohmann::ordered_json& value);

// What the repeat guard compares: the tool's name, a space and the compact canonical arguments.
std::string voice_call_key(std::string_view name, const nlohmann::ordered_json& args);

// A number argument: any JSON number cut to a whole number, 0 for a negative, missing or
// non-numeric value, the largest one for a value beyond it.
std::uint64_t number_arg(const nlohmann::ordered_json& args, std::string_view key);

}  // namespace lumo::voice::live
