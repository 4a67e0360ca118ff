// Calls one operation of every interface of include/, so that clang lays out
// each interface's table of operations for the MSVC ABI and dumps it
// (check-interface-layouts.py compares the dump with InterfaceLayouts.txt).
// Only compiled, never run.
#include <lockout/IEntity.h>
#include <lockout/ILockoutPart.h>
#include <lockout/ILockoutSys.h>
#include <lockout/IScript.h>
#include <lockout/ITraceSink.h>
#include <lockout/LockoutXml.h>

void UseEveryInterface(IStateMsg* msg, IStateMsgSink* msgSink, IEntityKind* kind,
                       IMsgSender* sender, IEntity* entity, IClientEntity* clientEntity,
                       ILockoutObserver* observer, IEntityPart* entityPart, ILockoutPart* part,
                       ILockoutSys* sys, IScriptNode* node, IScript* script,
                       IScriptLoadSink* loadSink, IScriptLoader* loader, ITraceSink* trace,
                       ILockoutXmlLoader* xmlLoader)
{
    msg->GetMsgID();
    msgSink->OnStateMsg(msg);
    kind->GetKind();
    sender->Send(nullptr, 0);
    entity->GetUID();
    clientEntity->GetKindInfo();
    observer->OnLockout(0);
    entityPart->GetPartID();
    part->CanPerform(0, 0);
    sys->CreatePart();
    node->GetID();
    script->GetRoot();
    loadSink->OnScriptLoaded(0, script, "");
    loader->Load("", loadSink);
    trace->Output("", 0, 0, 0, 0, 0);
    xmlLoader->Release();
}
