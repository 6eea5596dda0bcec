#pragma once

// Shared tools for the tests: see the headers beside this one.
