# The workspace window: sidebar rows, routing, tab picker, alert, status bar
# and sidebar bindings without a server; the connected window against the
# PostgreSQL test server.
varn_add_test(workspace_window_test LABELS ui WIDGETS
  SOURCES SidebarModelTest.cpp WorkspaceWindowTest.cpp WorkspaceWindowSupport.h LIBS VarnApp)
varn_add_test(workspace_window_server_test LABELS "ui;server" WIDGETS
  SOURCES WorkspaceWindowServerTest.cpp WorkspaceWindowSupport.h LIBS VarnApp PkgConfig::PQ)
