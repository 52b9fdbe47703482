/*
 * Builds PartsSide with both ends of the channel that carries the worker's answers.
 */
#include "app/app/parts_side.hpp"

namespace kestruneplayer::parts {

PartsSide::PartsSide() {
    auto [sender, receiver] = ks_core::make_channel<Done>();
    done_sender = std::move(sender);
    done = std::move(receiver);
}

// delete needs the complete type, which code holding the pointer may lack.
void PartsSideEnd::operator()(PartsSide* side) const { delete side; }

std::unique_ptr<PartsSide, PartsSideEnd> make_parts_side() {
    return std::unique_ptr<PartsSide, PartsSideEnd>(new PartsSide());
}

}  // namespace kestruneplayer::parts
