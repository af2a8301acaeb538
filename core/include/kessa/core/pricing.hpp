#pragma once
// What the agent's models cost, in US dollars per million tokens.
#include <array>
#include <cstdint>
#include <string_view>

namespace kessa::core {

struct ModelPrices {
    std::string_view marker;  // case-sensitive part of the model text; empty matches every model
    double input;
    double output;
    double cache_read;
    double cache_write;
};

// The first row whose marker the model text contains sets the prices.
inline constexpr std::array<ModelPrices, 2> kPriceTable{{
    {"opus", 15, 75, 1.5, 18.75},
    {"", 3, 15, 0.3, 3.75},
}};

const ModelPrices& prices_for(std::string_view model);

// The four counts priced by the model's row, added in this order: input, output, cache read,
// cache write.
double cost_usd(std::string_view model, std::uint64_t input_tokens, std::uint64_t output_tokens,
                std::uint64_t cache_read_tokens, std::uint64_t cache_write_tokens);
// The same with the row already chosen, for readers that keep the row instead of the model text.
double cost_usd(const ModelPrices& prices, std::uint64_t input_tokens, std::uint64_t output_tokens,
                std::uint64_t cache_read_tokens, std::uint64_t cache_write_tokens);

}  // namespace kessa::core
