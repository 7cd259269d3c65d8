{ Runs once the server has started and is active. }
uses Basic, Vrel, PrimitiveVrel;

begin
  Announce('the world is open (day ' + CardToStr(GetDate) + ', ' +
    CardToStr(GetTimeOfDay div 3600) + ' o''clock).');
end.
