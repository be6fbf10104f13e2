#pragma once

namespace kora::testing_support {

// A certificate for 127.0.0.1 that no authority signed (P-256, valid until
// 2126), with its key: a server using it must be refused by a client that
// checks certificates.
inline constexpr const char* kSelfSignedCertificateAndKey = R"(-----BEGIN CERTIFICATE-----
MIIBjzCCATagAwIBAgIUU4D8Nl6xgU3cLvsuXDJtY11lTlkwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTEyMzIyMzI0MloYDzIxMjYxMDMw
MjIzMjQyWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAASE8Csu8u9FaDq/W1KwddkBMrlGqPpGD23mQ+HaA1SPyoe2zjHvC5tx
OY/b4ga9bWeZhDlfUgva7BtI0K7y602Do2QwYjAdBgNVHQ4EFgQUiUOBOTkHG50r
sfU8x9ISeMVFVYMwHwYDVR0jBBgwFoAUiUOBOTkHG50rsfU8x9ISeMVFVYMwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC
IAu+P4X8R3j8n3f+4iT3bhQkUGPVJIX3gBxzyJA3i+izAiB+nh13dFYDyZWZVGXO
IajD4qlzZIM0SzTiF//YJ12QQA==
-----END CERTIFICATE-----
-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg5x2IKDMuiuc82oZS
EYdKkt8OeE2YqdUJ/jMzF5oh0w+hRANCAASE8Csu8u9FaDq/W1KwddkBMrlGqPpG
D23mQ+HaA1SPyoe2zjHvC5txOY/b4ga9bWeZhDlfUgva7BtI0K7y602D
-----END PRIVATE KEY-----
)";

}  // namespace kora::testing_support
