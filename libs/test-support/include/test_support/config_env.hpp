#pragma once
// The process-wide configuration reads every variable it knows at first use. Tests that
// reach code which loads it fill the environment first: every variable that is still
// unset gets a plausible value of its kind (the database address points at a closed
// port), so a test sets the few it looks at before the call and the rest stay inert.
namespace test_support {

void fill_config_environment();

}  // namespace test_support
