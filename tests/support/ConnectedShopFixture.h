#pragma once

// The structure screens' tests: a workspace connected to the fake "shop"
// session, and structure models of it.

#include "model/StructureModel.h"
#include "WorkspaceFixture.h"

namespace varn::testing {

class ConnectedShopFixture : public WorkspaceFixture
{
protected:
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        session = shopSession();
        workspace = makeWorkspace();
        connect(*workspace);
    }

    std::shared_ptr<StructureModel> model(const RelationInfo &relation)
    {
        return std::make_shared<StructureModel>(workspace.get(), relation);
    }

    std::shared_ptr<StructureModel> loadedModel(const RelationInfo &relation)
    {
        auto structure = model(relation);
        QCoro::waitFor(structure->load());
        return structure;
    }

    std::shared_ptr<FakeSession> session;
    std::shared_ptr<WorkspaceModel> workspace;
};

} // namespace varn::testing
