// Proves the test command's Secret Service answers: a secret stored through
// libsecret reads back, and is gone after it is cleared.

#include "TestEnv.h"

#include <gtest/gtest.h>

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace {

const SecretSchema *smokeSchema()
{
    static const SecretSchema schema = {
        "com.varn.tests.smoke",
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

} // namespace

TEST(KeyringServerSmoke, StoredSecretReadsBackAndClears)
{
    VARN_REQUIRE_KEYRING();
    GError *error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(smokeSchema(), SECRET_COLLECTION_DEFAULT, "varn smoke", "s3cr\xc3\xa9t",
                                           nullptr, &error, "account", "smoke", nullptr))
        << (error ? error->message : "");

    gchar *read = secret_password_lookup_sync(smokeSchema(), nullptr, &error, "account", "smoke", nullptr);
    ASSERT_NE(read, nullptr) << (error ? error->message : "not found");
    EXPECT_STREQ(read, "s3cr\xc3\xa9t");
    secret_password_free(read);

    EXPECT_TRUE(secret_password_clear_sync(smokeSchema(), nullptr, &error, "account", "smoke", nullptr));
    EXPECT_EQ(secret_password_lookup_sync(smokeSchema(), nullptr, &error, "account", "smoke", nullptr), nullptr);
}
