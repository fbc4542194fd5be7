varn_add_test(appmodel_test LABELS app SOURCES AppModelTest.cpp AppModelFixture.h LIBS VarnApp)
varn_add_test(appmodel_keychain_test LABELS "app;server" SOURCES AppModelKeychainTest.cpp AppModelFixture.h LIBS VarnApp)
