#pragma once

namespace kelo {
// Prints the start-up banner through the process logger as one message.
void PrintKeloFiglet();
}  // namespace kelo
