#pragma once

// A link opener for tests: it records the addresses it is asked to open and
// answers with a code that a test chooses (success unless told otherwise).

#include "widgets/linkopener.h"

#include <QStringList>

class FakeOpener : public LinkOpener
{
public:
    int open(const QString& address) override
    {
        opened.append(address);
        return result;
    }

    QStringList opened;
    int result = LinkOpenCode::Opened;
};
