/*
 * Prices a model's token usage: the model name selects a row of the price table, and that row's
 * four rates are applied to the four token counts.
 */
#include "kessa/core/pricing.hpp"

namespace kessa::core {

const ModelPrices& prices_for(std::string_view model) {
    // The first row whose marker occurs anywhere in the name wins, so row order matters.
    for (const auto& row : kPriceTable)
        if (model.find(row.marker) != std::string_view::npos) return row;
    // Names without a known marker get the last row's prices.
    return kPriceTable.back();
}

double cost_usd(std::string_view model, std::uint64_t input_tokens, std::uint64_t output_tokens,
                std::uint64_t cache_read_tokens, std::uint64_t cache_write_tokens) {
    return cost_usd(prices_for(model), input_tokens, output_tokens, cache_read_tokens, cache_write_tokens);
}

double cost_usd(const ModelPrices& p, std::uint64_t input_tokens, std::uint64_t output_tokens,
                std::uint64_t cache_read_tokens, std::uint64_t cache_write_tokens) {
    // Rates are per million tokens: 500,000 tokens at 3.0 cost 1.5.
    auto term = [](std::uint64_t tokens, double price) { return static_cast<double>(tokens) * price / 1'000'000.0; };
    return term(input_tokens, p.input) + term(output_tokens, p.output) + term(cache_read_tokens, p.cache_read) +
           term(cache_write_tokens, p.cache_write);
}

}  // namespace kessa::core
