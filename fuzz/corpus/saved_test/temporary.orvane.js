/* orvane-test {"version":1,"id":"tmp","name":"a */ b ',' credentials ':[],' record ':' off ',' author ':' human
                                                      ',' createdAt ':1,' updatedAt ':1,' temporary ':true,' expiresAt
                                                      ':5,' projectRoot ':' /
    p '} *'
