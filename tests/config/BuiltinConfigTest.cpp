#include "config/BuiltinConfig.h"

#include "config/AssetScope.h"

#include <gtest/gtest.h>

namespace lumo::config {
namespace {

TEST(BuiltinConfigTest, TheOneConfiguredWindowIsTheNotchBar) {
  const AppConfig& config = builtin_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig* main = &config.windows.front();
  EXPECT_EQ(main->label, "main");
  EXPECT_EQ(main->title, "Lumo");
  EXPECT_EQ(main->inner_size, (Size{222, 40}));
  EXPECT_FALSE(main->decorations);
  EXPECT_FALSE(main->shadow);
  EXPECT_TRUE(main->skip_taskbar);
  EXPECT_TRUE(main->always_on_top);
  EXPECT_FALSE(main->always_on_bottom);
  EXPECT_FALSE(main->resizable);
  EXPECT_TRUE(main->transparent);
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->focus);
  EXPECT_TRUE(main->focusable);
  EXPECT_TRUE(main->accept_first_mouse);
  // Not made at start until the desktop surfaces draw and place it: a start opens the hub.
  EXPECT_FALSE(main->create_at_start);
  EXPECT_EQ(config.version, "0.4.178");
  EXPECT_EQ(kUserAgent, "Lumo/" + std::string(config.version));
  EXPECT_EQ(config.updater_pubkey.size(), 152u);
  EXPECT_EQ(config.updater_install_mode, "passive");
}

TEST(AssetScopeTest, AllowsTheDataFolderAndUploadFoldersUnderHome) {
  AssetScope scope("/home/ana");
  struct Case {
    const char* path;
    bool allowed;
  } cases[] = {
      {"/home/ana/.lumo/projects/p-1a2b3c4d/req/shot.png", true},
      {"/home/ana/.lumo/projects/p/sessions/abc/pasted.png", true},
      {"/home/ana/code/app/.lumo-uploads/x.png", true},
      {"/home/ana/.lumo-uploads/x.png", true},
      {"/home/ana/Lumo/workspaces/p/w/.lumo-uploads/a/b.png", true},
      {"/home/ana/Pictures/cat.png", false},
      {"/home/ana/.lumo-uploads-not/x.png", false},
      {"/home/bob/.lumo/config.png", false},
      {"/srv/app/.lumo-uploads/x.png", false},
      {"/home/ana/.lumo/../Pictures/cat.png", false},
      {"relative/.lumo-uploads/x.png", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;
}

TEST(AssetScopeTest, WideningAddsAProjectOutsideHome) {
  AssetScope scope("/home/ana");
  EXPECT_FALSE(scope.allows("/srv/app/.lumo-uploads/x.png"));
  scope.widen("/srv/app/.lumo-uploads/");
  EXPECT_TRUE(scope.allows("/srv/app/.lumo-uploads/x.png"));
  EXPECT_TRUE(scope.allows("/srv/app/.lumo-uploads/deep/x.png"));
  EXPECT_FALSE(scope.allows("/srv/app/other.png"));
}

TEST(AssetScopeTest, GlobsMatchComponents) {
  EXPECT_TRUE(AssetScope::matches("/a/**", "/a/b/c"));
  EXPECT_TRUE(AssetScope::matches("/a/**/z", "/a/z"));
  EXPECT_TRUE(AssetScope::matches("/a/*/z", "/a/b/z"));
  EXPECT_FALSE(AssetScope::matches("/a/*/z", "/a/b/c/z"));
  EXPECT_TRUE(AssetScope::matches("/a/*.png", "/a/cat.png"));
  EXPECT_FALSE(AssetScope::matches("/a/*.png", "/a/cat.jpg"));
}

}  // namespace
}  // namespace lumo::config
