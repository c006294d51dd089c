/* orvane-test {"version":1,"id":"login","name":"Log
 * in","ticket":"SHOP-31","credentials":["admin"],"record":"steps","author":"agent","createdAt":1,"updatedAt":2} */
await orvane.step('open', async () => {
  await orvane.fill({locator: '#pw', credential: 'admin', field: 'password'});
});
