// Every installed header, included through the package's target only.
#include <lockout/IEntity.h>
#include <lockout/ILockoutPart.h>
#include <lockout/ILockoutSys.h>
#include <lockout/IScript.h>
#include <lockout/ITraceSink.h>
#include <lockout/LockoutAbi.h>
#include <lockout/LockoutWire.h>

int main()
{
    return sizeof(SLockoutCmd) == 12 && MSG_LOCKOUT_LIST == 0x104A ? 0 : 1;
}
