# Workspace models over a fake session, and the same models against the test
# servers; both run their coroutines on the shared Qt test main's event loop.
varn_add_test(workspace_model_test LABELS workspace WIDGETS
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp WorkspaceModelTest.cpp
  LIBS VarnApp)
varn_add_test(workspace_server_test LABELS "workspace;server" WIDGETS
  SOURCES WorkspaceServerTest.cpp
  LIBS VarnApp PkgConfig::PQ)
# The workspace window: sidebar rows, routing, tab picker, alert, status bar
# and sidebar bindings without a server; the connected window against the
# PostgreSQL test server.
varn_add_test(workspace_window_test LABELS workspace WIDGETS
  SOURCES SidebarModelTest.cpp WorkspaceWindowTest.cpp WorkspaceWindowSupport.h LIBS VarnApp)
varn_add_test(workspace_window_server_test LABELS "workspace;server" WIDGETS
  SOURCES WorkspaceWindowServerTest.cpp WorkspaceWindowSupport.h LIBS VarnApp PkgConfig::PQ)
# The sidebar's database switcher over a fake session.
varn_add_test(workspace_switcher_test LABELS workspace WIDGETS
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp DatabaseSwitcherTest.cpp
  LIBS VarnApp)
# A session and a workspace through the PgBouncer test server.
varn_add_test(workspace_pooler_server_test LABELS "workspace;server" WIDGETS
  SOURCES PoolerServerTest.cpp
  LIBS VarnApp)
