// AddressSanitizer settings for the guard's test programs (the module
// itself sets none). Filled in from what the tests need.
