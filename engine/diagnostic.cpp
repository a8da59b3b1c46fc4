/*
 * Queued on the shared standard-error relay, behind engine output already waiting.
 */
#include "engine/diagnostic.h"

#include "engine/output/relay_sink.h"

namespace quillo {

void diagnostic(std::string_view text) { RelaySink::standard().err->write_line("[quillo] ", text); }

}  // namespace quillo
