#pragma once
// The browser module hides all it has but its entry point and what this marks: the classes and
// functions the browser's own tests and benchmarks use from it.
#define KESSA_BROWSER_API __attribute__((visibility("default")))
