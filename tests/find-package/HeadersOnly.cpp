// Every installed header, included through the package's target only.
#include "IEntity.h"
#include "ILockoutPart.h"
#include "ILockoutSys.h"
#include "IScript.h"
#include "ITraceSink.h"
#include "LockoutAbi.h"
#include "LockoutWire.h"

int main()
{
    return sizeof(SLockoutCmd) == 12 && MSG_LOCKOUT_LIST == 0x104A ? 0 : 1;
}
