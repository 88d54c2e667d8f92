// Command generator: downloads and uploads, which the relay's stream carries.
#include "protocol/DCmdGenerator.h"
#include "protocol/DCmdIntp.h"

// The interpreter attached to the generator does the transfer. Without it, or without pData, both
// the return value and the result are -101 and nothing is sent.
XSHORT DCmdGenerator::DownloadToServer(XSHORT* pnResult, DDnUpLdData* pData, XLONG* plSize)
{
    *pnResult = XR_ASSERTION;
    if (m_pIntp == nullptr || pData == nullptr) return XR_ASSERTION;
    return m_pIntp->DownloadToServer(pnResult, pData, plSize);
}

XSHORT DCmdGenerator::UploadFromServer(XSHORT* pnResult, DDnUpLdData* pData, XLONG* plSize)
{
    *pnResult = XR_ASSERTION;
    if (m_pIntp == nullptr || pData == nullptr) return XR_ASSERTION;
    return m_pIntp->UploadFromServer(pnResult, pData, plSize);
}
